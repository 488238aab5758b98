# Install rules and the Debian package (CPack's DEB generator).
include(GNUInstallDirs)

# Relative to the prefix: /usr/lib/... in the package (merged /usr, as on
# Debian 12), /usr/local/lib/... for a source install, both read by systemd.
set(QUORVEL_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH "Folder of systemd system units")
set(QUORVEL_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "Folder of udev rules")

# The unit names the tool and the settings folder by their installed paths,
# known only when installing (cmake --install --prefix, or cpack's /usr).
set(unit_file ${PROJECT_BINARY_DIR}/quorvel@.service)
install(CODE "
    set(QUORVEL_UNIT_TEMPLATE [[${PROJECT_SOURCE_DIR}/systemd/quorvel@.service.in]])
    set(QUORVEL_UNIT_FILE [[${unit_file}]])
    set(QUORVEL_SBINDIR [[${CMAKE_INSTALL_SBINDIR}]])
    set(QUORVEL_SYSCONFDIR [[${CMAKE_INSTALL_SYSCONFDIR}]])
    include([[${PROJECT_SOURCE_DIR}/cmake/configure-unit.cmake]])
")

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES man/quorvel.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES completion/quorvel DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${unit_file} DESTINATION ${QUORVEL_SYSTEMD_UNIT_DIR})
install(FILES udev/60-quorvel.rules DESTINATION ${QUORVEL_UDEV_RULES_DIR})
install(FILES debian/copyright debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/irda0.conf examples/irda-ldattach@.service DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

include(${CMAKE_CURRENT_LIST_DIR}/package-architecture.cmake)

# The packages' time stamps: the last commit's time, so that two builds of
# one commit give the same bytes; outside a git checkout, the changelog's.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
else()
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
            OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT source_date_epoch MATCHES "^[0-9]+$")
        file(TIMESTAMP ${PROJECT_SOURCE_DIR}/debian/changelog source_date_epoch "%s" UTC)
    endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "the quorvel developers <maintainers@quorvel.example>")
# One description for both packages, the one in debian/control.
file(READ ${PROJECT_SOURCE_DIR}/debian/control control)
if(NOT control MATCHES "\nDescription: ([^\n]*)\n(( [^\n]*\n)*)")
    message(FATAL_ERROR "debian/control has no Description")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|\n) " "\\1" description "${CMAKE_MATCH_2}")
string(STRIP "${description}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUORVEL_PACKAGE_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF) # does not work for a cross build here
set(CPACK_DEBIAN_PACKAGE_GENERATE_MD5SUMS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_THREADS 1)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)

# At packaging time: refuse a package of unknown architecture, fix the time
# stamps, strip and compress like Debian's tools, and depend on the C library
# version that the binary's symbols need.
set(CPACK_QUORVEL_ARCH_PROBLEM "${QUORVEL_PACKAGE_ARCH_PROBLEM}")
set(CPACK_QUORVEL_SOURCE_DATE_EPOCH "${source_date_epoch}")
set(CPACK_QUORVEL_STRIP ${CMAKE_STRIP})
set(CPACK_QUORVEL_OBJDUMP ${CMAKE_OBJDUMP})
set(CPACK_QUORVEL_BINARY ${PROJECT_BINARY_DIR}/quorvel)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-depends.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-prepare.cmake)
include(CPack)
