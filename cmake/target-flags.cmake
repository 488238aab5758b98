# The hardening defaults, each left out where the integrator's own flags
# (toolchain file, -D cache values, CXXFLAGS/LDFLAGS, a compiler wrapper's
# arguments) already choose it, so that theirs win and nothing is defined
# twice. Also reads the target's predefined macros with those flags, which
# tell the ARM float ABI when the triple does not (arm-poky-linux-gnueabi).
# Sets QUORVEL_HARDEN_COMPILE, QUORVEL_HARDEN_LINK, QUORVEL_OUTSIDE_PIE and
# QUORVEL_TARGET_MACROS.

set(outside_compile "${CMAKE_CXX_COMPILER_ARG1} ${CMAKE_CXX_FLAGS}")
set(outside_link "${CMAKE_CXX_COMPILER_ARG1} ${CMAKE_EXE_LINKER_FLAGS}")
if(QUORVEL_BUILD_TYPE)
    string(APPEND outside_compile " ${CMAKE_CXX_FLAGS_${QUORVEL_BUILD_TYPE}}")
    string(APPEND outside_link " ${CMAKE_EXE_LINKER_FLAGS_${QUORVEL_BUILD_TYPE}}")
endif()

separate_arguments(query_flags UNIX_COMMAND "${outside_compile}")
if(CMAKE_CXX_COMPILER_TARGET)
    list(PREPEND query_flags "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${query_flags} -dM -E -x c++ /dev/null
    OUTPUT_VARIABLE QUORVEL_TARGET_MACROS ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    set(QUORVEL_TARGET_MACROS "")
endif()

# What dpkg-buildflags gives with hardening=+all on Debian 12: fortified C
# library calls, stack protector, format checks, PIE, full RELRO. Each entry:
# the flags, then what in the outside flags means they are already chosen.
set(QUORVEL_HARDEN_COMPILE)
if(NOT outside_compile MATCHES "_FORTIFY_SOURCE" AND NOT QUORVEL_TARGET_MACROS MATCHES "#define _FORTIFY_SOURCE ")
    list(APPEND QUORVEL_HARDEN_COMPILE -D_FORTIFY_SOURCE=2)
endif()
if(NOT outside_compile MATCHES "-f(no-)?stack-protector")
    list(APPEND QUORVEL_HARDEN_COMPILE -fstack-protector-strong)
endif()
if(NOT outside_compile MATCHES "-W(no-)?(error=)?format")
    list(APPEND QUORVEL_HARDEN_COMPILE -Wformat -Werror=format-security)
endif()
if(NOT outside_compile MATCHES "-W(no-)?(error=)?date-time")
    list(APPEND QUORVEL_HARDEN_COMPILE -Wdate-time)
endif()

set(QUORVEL_HARDEN_LINK)
if(NOT outside_link MATCHES "-z[ ,]*(no)?relro")
    list(APPEND QUORVEL_HARDEN_LINK -Wl,-z,relro)
endif()
if(NOT outside_link MATCHES "-z[ ,]*(now|lazy)")
    list(APPEND QUORVEL_HARDEN_LINK -Wl,-z,now)
endif()
if(NOT outside_link MATCHES "-z[ ,]*(no)?execstack")
    list(APPEND QUORVEL_HARDEN_LINK -Wl,-z,noexecstack)
endif()

# PIE: CMake's property, unless CMAKE_POSITION_INDEPENDENT_CODE or the flags
# (-fPIE, -fno-pie, -no-pie ...) decide.
set(QUORVEL_OUTSIDE_PIE OFF)
if(DEFINED CMAKE_POSITION_INDEPENDENT_CODE OR "${outside_compile} ${outside_link}" MATCHES "(^| )-(f(no-)?(pie|PIE|pic|PIC)|(no-)?pie)( |$)")
    set(QUORVEL_OUTSIDE_PIE ON)
endif()
