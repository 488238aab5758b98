# Toolchain for Debian's arm-linux-gnueabihf cross compiler (armhf: 32-bit
# ARM, EABI, hard-float with VFP).
#   cmake -S . -B out-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(QUORVEL_TARGET_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-arm-cross.cmake)
