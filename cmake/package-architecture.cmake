# The Debian architecture of the package, worked out from the target: the
# compiler's triple (CMAKE_CXX_COMPILER_TARGET, -dumpmachine, or
# CMAKE_CXX_LIBRARY_ARCHITECTURE), with the ARM float ABI read from the
# compiler's predefined macros, and DEB_HOST_ARCH when dpkg-buildpackage or
# dpkg-architecture set it. Configuring never fails here: a target that
# cannot be told, or two sources that disagree, leave QUORVEL_PACKAGE_ARCH
# empty and QUORVEL_PACKAGE_ARCH_PROBLEM saying why, for cpack to report.
set(QUORVEL_DEB_ARCH "" CACHE STRING "Debian architecture of the package; empty: worked out from the target")

set(target_triple "${CMAKE_CXX_COMPILER_TARGET}")
if(NOT target_triple)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -dumpmachine
        OUTPUT_VARIABLE target_triple OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT target_triple)
    set(target_triple "${CMAKE_CXX_LIBRARY_ARCHITECTURE}")
endif()

# Vendor fields vary (arm-poky-linux-gnueabi, arm-buildroot-linux-gnueabihf).
set(from_target "")
if(target_triple MATCHES "^x86_64-(.*-)?linux-gnu$")
    set(from_target amd64)
elseif(target_triple MATCHES "^i[3-6]86-(.*-)?linux-gnu$")
    set(from_target i386)
elseif(target_triple MATCHES "^aarch64-(.*-)?linux-gnu$")
    set(from_target arm64)
elseif(target_triple MATCHES "^arm(v[0-9a-z]*)?-(.*-)?linux-gnueabi(hf)?$"
        AND QUORVEL_TARGET_MACROS MATCHES "#define __ARM_EABI__ "
        AND NOT QUORVEL_TARGET_MACROS MATCHES "#define __ARMEB__ ")
    # The triple's "hf" is a convention only; the calling convention decides.
    if(QUORVEL_TARGET_MACROS MATCHES "#define __ARM_PCS_VFP ")
        set(from_target armhf)
    else()
        set(from_target armel)
    endif()
elseif(target_triple MATCHES "^riscv64-(.*-)?linux-gnu$")
    set(from_target riscv64)
elseif(target_triple MATCHES "^powerpc64le-(.*-)?linux-gnu$")
    set(from_target ppc64el)
elseif(target_triple MATCHES "^s390x-(.*-)?linux-gnu$")
    set(from_target s390x)
endif()

set(QUORVEL_PACKAGE_ARCH "")
set(QUORVEL_PACKAGE_ARCH_PROBLEM "")
if(QUORVEL_DEB_ARCH)
    set(QUORVEL_PACKAGE_ARCH ${QUORVEL_DEB_ARCH})
elseif(DEFINED ENV{DEB_HOST_ARCH} AND from_target AND NOT "$ENV{DEB_HOST_ARCH}" STREQUAL from_target)
    set(QUORVEL_PACKAGE_ARCH_PROBLEM "DEB_HOST_ARCH is $ENV{DEB_HOST_ARCH}, but the compiler builds for ${target_triple} (${from_target})")
elseif(DEFINED ENV{DEB_HOST_ARCH})
    set(QUORVEL_PACKAGE_ARCH $ENV{DEB_HOST_ARCH})
elseif(from_target)
    set(QUORVEL_PACKAGE_ARCH ${from_target})
else()
    set(QUORVEL_PACKAGE_ARCH_PROBLEM "no Debian architecture is known for the target '${target_triple}'")
endif()
if(QUORVEL_PACKAGE_ARCH_PROBLEM)
    string(APPEND QUORVEL_PACKAGE_ARCH_PROBLEM "; set QUORVEL_DEB_ARCH to package it")
    message(STATUS "Debian package: ${QUORVEL_PACKAGE_ARCH_PROBLEM}")
else()
    message(STATUS "Debian package architecture: ${QUORVEL_PACKAGE_ARCH}")
endif()
