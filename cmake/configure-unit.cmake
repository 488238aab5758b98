# Run by the install step: writes the unit with the tool's and the settings'
# installed paths. The folders follow GNUInstallDirs, relative to the prefix
# of this install or absolute, with its rule that /usr and / keep their
# settings in /etc and /opt/<name> in /etc/opt/<name>.
#   QUORVEL_UNIT_TEMPLATE, QUORVEL_UNIT_FILE, QUORVEL_SBINDIR, QUORVEL_SYSCONFDIR
cmake_path(ABSOLUTE_PATH QUORVEL_SBINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
    OUTPUT_VARIABLE QUORVEL_FULL_SBINDIR)
if(IS_ABSOLUTE "${QUORVEL_SYSCONFDIR}")
    set(sysconfdir "${QUORVEL_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
    set(sysconfdir "/${QUORVEL_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/")
    set(sysconfdir "/${QUORVEL_SYSCONFDIR}${CMAKE_INSTALL_PREFIX}")
else()
    set(sysconfdir "${CMAKE_INSTALL_PREFIX}/${QUORVEL_SYSCONFDIR}")
endif()
cmake_path(NORMAL_PATH sysconfdir)
cmake_path(APPEND sysconfdir quorvel OUTPUT_VARIABLE QUORVEL_CONFIG_DIR)
string(REGEX REPLACE "(.)/$" "\\1" QUORVEL_FULL_SBINDIR "${QUORVEL_FULL_SBINDIR}")
configure_file("${QUORVEL_UNIT_TEMPLATE}" "${QUORVEL_UNIT_FILE}" @ONLY)
