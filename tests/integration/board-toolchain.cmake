# A board's toolchain file as an integrator writes one (Buildroot and Yocto
# generate files like it): the cross compilers, the target root for CMake's
# searches and the board's code generation flags. It knows nothing of
# quorvel: no emulator, no package architecture.
#   cmake -DCMAKE_TOOLCHAIN_FILE=.../board-toolchain.cmake -DBOARD_TRIPLE=arm-linux-gnueabihf
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
# try_compile projects read this file again and need the triple as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOARD_TRIPLE)

set(CMAKE_C_COMPILER /usr/bin/${BOARD_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER /usr/bin/${BOARD_TRIPLE}-g++)
if(BOARD_TRIPLE MATCHES "hf$")
    set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -mthumb -pipe")
else()
    set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft -marm -pipe")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${BOARD_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
