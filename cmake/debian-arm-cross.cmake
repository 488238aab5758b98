# Shared part of the toolchain files for Debian's 32-bit ARM cross compilers;
# the including file sets QUORVEL_TARGET_TRIPLE.
# Debian's cross compilers find the target's C library under /usr/<triple> by
# themselves; a --sysroot there would break the absolute paths in its linker
# scripts, so the target root is given to CMake's searches only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QUORVEL_TARGET_ROOT /usr/${QUORVEL_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${QUORVEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_TARGET_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${QUORVEL_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs run on this host under user-mode qemu, with the target's
# C library taken from the target root.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${QUORVEL_TARGET_ROOT})
