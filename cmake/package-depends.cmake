# Read by cpack before it packs. A package of unknown architecture is refused:
# CPack would otherwise label it with the build host's.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "quorvel: will not make a Debian package: ${CPACK_QUORVEL_ARCH_PROBLEM}")
endif()
# CPack's DEB generator stamps every member with SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_QUORVEL_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_QUORVEL_SOURCE_DATE_EPOCH})
endif()

# The package depends on the C library version that provides
# the newest versioned symbol the binary uses (objdump -T), as dpkg-shlibdeps
# would derive from libc6's symbols file.
execute_process(COMMAND ${CPACK_QUORVEL_OBJDUMP} -T ${CPACK_QUORVEL_BINARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_QUORVEL_OBJDUMP} -T ${CPACK_QUORVEL_BINARY} failed")
endif()
string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${symbols}")
set(newest 0)
foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" version "${version}")
    if(version VERSION_GREATER newest)
        set(newest ${version})
    endif()
endforeach()
if(newest VERSION_EQUAL 0)
    message(FATAL_ERROR "no versioned C library symbol in ${CPACK_QUORVEL_BINARY}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
