# Toolchain for Debian's arm-linux-gnueabi cross compiler (armel: 32-bit ARM,
# EABI, soft-float).
#   cmake -S . -B out-armel -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
set(QUORVEL_TARGET_TRIPLE arm-linux-gnueabi)
set(QUORVEL_DEB_ARCH armel) # the Debian architecture of its packages
include(${CMAKE_CURRENT_LIST_DIR}/debian-arm-cross.cmake)
