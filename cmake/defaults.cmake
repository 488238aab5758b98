# The project's build defaults for those who choose nothing: Debian's -O2 for
# Release, link-time optimisation, and the hardening that Debian's
# hardening=+all gives. Each yields to the integrator: their
# CMAKE_CXX_FLAGS_RELEASE (a -D value or their toolchain file's),
# CMAKE_INTERPROCEDURAL_OPTIMIZATION or -flto/-fno-lto, and each hardening
# flag of theirs that decides what one of ours does. QUORVEL_HARDENING=OFF
# leaves all of ours out, PIE included: for build systems whose compiler
# wrapper adds hardening that CMake cannot see (Buildroot's adds the stack
# protector, RELRO, BIND_NOW and PIE that its configuration chose, and
# nothing when it chose none). Included by the top-level CMakeLists.txt
# after project(); it sets quorvel_default_ipo for the tool's target.

# Release: CMake's -O3 becomes -O2, but only where CMake's own default is
# what the cache holds: not when a -D value came before project()
# (quorvel_release_flags_unset), nor when the toolchain file set the cache
# entry (Buildroot's " -DNDEBUG", so that its -Os or -O2 in CMAKE_CXX_FLAGS
# rules) or its _INIT.
string(STRIP "${CMAKE_CXX_FLAGS_RELEASE_INIT}" release_init)
if(quorvel_release_flags_unset AND release_init STREQUAL "-O3 -DNDEBUG"
        AND "${CMAKE_CXX_FLAGS_RELEASE}" STREQUAL release_init)
    set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags used by the CXX compiler during RELEASE builds." FORCE)
endif()

# The integrator's flags, as every compile and link of this build type gets them.
set(their_compile_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${QUORVEL_BUILD_TYPE}} ")
set(their_link_flags " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${QUORVEL_BUILD_TYPE}} ${their_compile_flags} ")

# One optimisation unit: the command line's outcome then lives in registers
# and the process entry costs no more than a single main() would. A Release
# default only.
set(quorvel_default_ipo FALSE)
if(QUORVEL_BUILD_TYPE STREQUAL "RELEASE" AND NOT DEFINED CMAKE_INTERPROCEDURAL_OPTIMIZATION
        AND NOT DEFINED CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE AND NOT their_compile_flags MATCHES " -f(no-)?lto[= ]")
    include(CheckIPOSupported)
    check_ipo_supported(RESULT QUORVEL_HAVE_IPO OUTPUT ipo_output LANGUAGES CXX)
    set(quorvel_default_ipo ${QUORVEL_HAVE_IPO})
endif()

option(QUORVEL_HARDENING
    "Add the project's hardening flags (fortify, stack protector, format checks, RELRO, BIND_NOW, no executable stack, PIE) where the integrator's flags choose nothing of the kind"
    ON)
# What dpkg-buildflags gives with hardening=+all on Debian 12, but PIE, which
# is CMake's property (the top-level CMakeLists.txt). The fortify level, 2,
# is a default that any level of theirs replaces, seen or not (fortify.h).
set(QUORVEL_HARDEN_FLAGS "-include;${PROJECT_SOURCE_DIR}/cmake/fortify.h;-fstack-protector-strong;-Wformat;-Werror=format-security;-Wdate-time"
    CACHE STRING "The project's hardening compile flags, each left out where the integrator's flags decide its matter")
set(QUORVEL_HARDEN_LINK_FLAGS "-Wl,-z,relro;-Wl,-z,now;-Wl,-z,noexecstack"
    CACHE STRING "The project's hardening link flags, each left out where the integrator's flags decide its matter")
mark_as_advanced(QUORVEL_HARDEN_FLAGS QUORVEL_HARDEN_LINK_FLAGS)

# Each of our flags and the pattern of the integrator's flags that decide
# the same matter, either way: where theirs match, ours is left out, so that
# nothing comes twice and no choice of theirs (-fno-stack-protector,
# -Wl,-z,lazy, -U_FORTIFY_SOURCE) is fought.
set(harden_matters
    "fortify.h|-[DU] ?_FORTIFY_SOURCE"
    "-fstack-protector-strong|-f(no-)?stack-protector"
    "-Wformat|-W(no-)?format[= ]"
    "-Werror=format-security|-W(no-)?(error=)?format-security"
    "-Wdate-time|-W(no-)?(error=)?date-time"
    "-Wl,-z,relro|-z[, ]?(no)?relro"
    "-Wl,-z,now|-z[, ]?(now|lazy)"
    "-Wl,-z,noexecstack|-z[, ]?(no)?execstack")
# harden_kept(OUT OURS THEIRS): the flags of the list OURS whose matter the
# string THEIRS leaves open; "-include FILE" counts as one.
function(harden_kept out ours theirs)
    set(kept "")
    set(pending "")
    foreach(flag IN LISTS ours)
        if(flag STREQUAL "-include")
            set(pending -include)
            continue()
        endif()
        set(decided FALSE)
        foreach(matter IN LISTS harden_matters)
            # The name ends at the first "|"; the pattern may hold more.
            string(FIND "${matter}" "|" bar)
            string(SUBSTRING "${matter}" 0 ${bar} name)
            math(EXPR bar "${bar} + 1")
            string(SUBSTRING "${matter}" ${bar} -1 pattern)
            get_filename_component(file "${flag}" NAME)
            if((flag STREQUAL name OR file STREQUAL name) AND theirs MATCHES "[ ,]${pattern}")
                set(decided TRUE)
            endif()
        endforeach()
        if(NOT decided)
            list(APPEND kept ${pending} ${flag})
        endif()
        set(pending "")
    endforeach()
    set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# Ours come before theirs, which then win where a compiler takes the last
# word (a wrapper's, unseen here).
if(QUORVEL_HARDENING)
    harden_kept(harden_flags "${QUORVEL_HARDEN_FLAGS}" "${their_compile_flags}")
    harden_kept(harden_link_flags "${QUORVEL_HARDEN_LINK_FLAGS}" "${their_link_flags}")
    list(JOIN harden_flags " " harden_flags)
    list(JOIN harden_link_flags " " harden_link_flags)
    string(STRIP "${harden_flags} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)
    string(STRIP "${harden_link_flags} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)
endif()
