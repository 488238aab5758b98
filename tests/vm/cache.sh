# Sourced by the VM suites' scripts: the one cache folder they share, for the
# kernels, busybox, the port's builds and the boot suite's image. It outlives
# build trees, since filling it takes minutes to half an hour under TCG.
vm_cache=${QUORVEL_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-vm}
