# Install rules and the Debian package (CPack's DEB generator).
include(GNUInstallDirs)

# Relative to the prefix: /usr/lib/... in the package (merged /usr, as on
# Debian 12), /usr/local/lib/... for a source install, both read by systemd.
set(QUORVEL_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH "Folder of systemd system units")
set(QUORVEL_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "Folder of udev rules")

# The unit names the tool by its installed path, which is known only when
# installing (cmake --install --prefix, or cpack's /usr).
set(unit_template ${PROJECT_SOURCE_DIR}/systemd/quorvel@.service.in)
set(unit_file ${PROJECT_BINARY_DIR}/quorvel@.service)
install(CODE "
    set(QUORVEL_FULL_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    configure_file(\"${unit_template}\" \"${unit_file}\" @ONLY)
")

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES man/quorvel.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES completion/quorvel DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${unit_file} DESTINATION ${QUORVEL_SYSTEMD_UNIT_DIR})
install(FILES udev/60-quorvel.rules DESTINATION ${QUORVEL_UDEV_RULES_DIR})
install(FILES debian/copyright debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/irda0.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The package's architecture is the target's, never simply the build host's.
if(NOT QUORVEL_DEB_ARCH)
    if(CMAKE_CROSSCOMPILING)
        message(FATAL_ERROR "the toolchain file must set QUORVEL_DEB_ARCH")
    endif()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUORVEL_DEB_ARCH
        OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "the quorvel developers <maintainers@quorvel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the dongle type of an IrDA interface")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "quorvel tells the kernel's IrDA (infrared) networking stack which
transceiver model, the dongle, serves an IrDA network interface, as in
quorvel irda0 -d esi. It maps the model name to the kernel's dongle type
and sends both in one device-private request on an IrDA socket.
.
The package also ships a systemd unit, quorvel@.service, that sets the
dongle type of an interface at boot and on hot-plug from
/etc/quorvel/<interface>.conf, and bash completion for the model names.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUORVEL_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF) # does not work for a cross build here
set(CPACK_DEBIAN_PACKAGE_GENERATE_MD5SUMS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_THREADS 1)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)

# At packaging time: strip and compress like Debian's tools, and depend on the
# C library version that the binary's symbols need.
set(CPACK_QUORVEL_STRIP ${CMAKE_STRIP})
set(CPACK_QUORVEL_OBJDUMP ${CMAKE_OBJDUMP})
set(CPACK_QUORVEL_BINARY ${PROJECT_BINARY_DIR}/quorvel)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-depends.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-prepare.cmake)
include(CPack)
