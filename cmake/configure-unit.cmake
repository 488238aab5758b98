# Run by the install step: writes the unit with the tool's and the settings'
# installed paths. The folders follow GNUInstallDirs, relative to the prefix
# of this install or absolute, with its rule that /usr and / keep their
# settings in /etc and /opt/<name> in /etc/opt/<name>.
#   QUORVEL_UNIT_TEMPLATE, QUORVEL_UNIT_FILE, QUORVEL_SBINDIR, QUORVEL_SYSCONFDIR
# get_filename_component, not cmake_path: the tool's build needs CMake 3.18 only.
get_filename_component(QUORVEL_FULL_SBINDIR "${QUORVEL_SBINDIR}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${QUORVEL_SYSCONFDIR}")
    set(sysconfdir "${QUORVEL_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
    set(sysconfdir "/${QUORVEL_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/")
    set(sysconfdir "/${QUORVEL_SYSCONFDIR}${CMAKE_INSTALL_PREFIX}")
else()
    set(sysconfdir "${CMAKE_INSTALL_PREFIX}/${QUORVEL_SYSCONFDIR}")
endif()
get_filename_component(QUORVEL_CONFIG_DIR "${sysconfdir}/quorvel" ABSOLUTE)
configure_file("${QUORVEL_UNIT_TEMPLATE}" "${QUORVEL_UNIT_FILE}" @ONLY)
