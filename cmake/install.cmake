# Install rules: the tree that cmake --install makes, and that debian/rules
# packs (dh_auto_install into debian/tmp with the prefix /usr). The manual
# page and the completion are the ones cmake/models.cmake made.
include(GNUInstallDirs)

# What a system without systemd or udev, or an image without documents,
# leaves out.
option(QUORVEL_INSTALL_SYSTEMD_UNIT "Install the systemd unit quorvel@.service" ON)
option(QUORVEL_INSTALL_UDEV_RULE "Install the udev rule that starts the unit for each IrDA interface" ON)
option(QUORVEL_INSTALL_DOCS "Install README.md, LICENSE and the example settings in the documents folder" ON)

# Relative to the prefix: /usr/lib/... in the package (merged /usr, as on
# Debian 12), /usr/local/lib/... for a source install, both read by systemd.
set(QUORVEL_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH "Folder of systemd system units")
set(QUORVEL_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "Folder of udev rules")

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${QUORVEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${QUORVEL_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(QUORVEL_INSTALL_SYSTEMD_UNIT)
    # The unit names the tool and the settings folder by their installed paths,
    # known only when installing (cmake --install --prefix, or the package's /usr).
    set(unit_file ${PROJECT_BINARY_DIR}/quorvel@.service)
    install(CODE "
        set(QUORVEL_UNIT_TEMPLATE [[${PROJECT_SOURCE_DIR}/systemd/quorvel@.service.in]])
        set(QUORVEL_UNIT_FILE [[${unit_file}]])
        set(QUORVEL_SBINDIR [[${CMAKE_INSTALL_SBINDIR}]])
        set(QUORVEL_SYSCONFDIR [[${CMAKE_INSTALL_SYSCONFDIR}]])
        include([[${PROJECT_SOURCE_DIR}/cmake/configure-unit.cmake]])
    ")
    install(FILES ${unit_file} DESTINATION ${QUORVEL_SYSTEMD_UNIT_DIR})
endif()
if(QUORVEL_INSTALL_UDEV_RULE)
    install(FILES udev/60-quorvel.rules DESTINATION ${QUORVEL_UDEV_RULES_DIR})
endif()
# The project's own documents; a distribution adds its copyright and
# changelog its own way (Debian's are dh_installdocs' and dh_installchangelogs').
if(QUORVEL_INSTALL_DOCS)
    install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES examples/irda0.conf examples/irda-ldattach@.service DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
