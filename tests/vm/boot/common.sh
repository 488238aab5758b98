# Shared by the boot suite's scripts: their folder in the VM suites' cache, the
# row of the kernel table they boot, and progress lines with the
# elapsed time.
. "$(dirname "${BASH_SOURCE[0]}")/../cache.sh"
boot_cache=$vm_cache/boot
# The row of the kernel table (tests/vm/kernel-table) whose kernel and port
# the booted system runs: the table's role boot.
boot_target=$("$(dirname "${BASH_SOURCE[0]}")/../read-kernel-table" --role=boot) || exit 1
boot_started=${boot_started:-$SECONDS}

# say WHAT...: one progress line, with the time since the script started.
say() {
    local t=$((SECONDS - boot_started))
    printf '[boot %2d:%02d] %s\n' $((t / 60)) $((t % 60)) "$*" >&2
}

die() {
    say "error: $*"
    exit 1
}
