# Toolchain for Debian's arm-linux-gnueabi cross compiler (armel: 32-bit ARM,
# EABI, soft-float).
#   cmake -S . -B out-armel -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
set(QUORVEL_TARGET_TRIPLE arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-arm-cross.cmake)
