# Shared by the boot leg's scripts: their folder in the VM legs' cache,
# progress lines with the elapsed time, and the address of the Debian archive
# as this machine's apt sources give it (no archive is named in the project).
. "$(dirname "${BASH_SOURCE[0]}")/../cache.sh"
boot_cache=$vm_cache/boot
# The row of the table of targets (tests/vm/targets) whose kernel and port the booted system runs.
boot_target=6.1-armhf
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

# archive_uri SUITE: the first enabled "deb" source of SUITE with component
# main, from the one-line lists or the deb822 .sources files.
archive_uri() {
    local suite=$1 f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] || continue
        awk -v suite="$suite" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                uri = $i; dist = $(i + 1)
                for (j = i + 2; j <= NF; j++) if ($j == "main" && dist == suite) { print uri; exit }
            }' "$f" | grep -m1 . && return 0
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk -v suite="$suite" '
            function done_stanza() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") &&
                    (" " comps " ") ~ / main / && enabled != "no") { split(uris, u, " "); print u[1]; exit }
                types = suites = comps = uris = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { done_stanza(); next }
            {
                key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
                if (key == "types") types = $0
                else if (key == "uris") uris = $0
                else if (key == "suites") suites = $0
                else if (key == "components") comps = $0
                else if (key == "enabled") enabled = tolower($0)
            }
            END { done_stanza() }' "$f" | grep -m1 . && return 0
    done
    return 1
}
