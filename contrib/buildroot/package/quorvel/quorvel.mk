################################################################################
#
# quorvel
#
################################################################################

QUORVEL_VERSION = 1.0.0
QUORVEL_SITE = https://quorvel.example/releases
QUORVEL_LICENSE = MIT
QUORVEL_LICENSE_FILES = LICENSE

# Buildroot's configuration decides the optimisation, LTO and hardening,
# not the project's defaults: its CMAKE_CXX_FLAGS_RELEASE leaves the
# level to BR2_OPTIMIZE_*, and its toolchain wrapper adds the stack
# protector, RELRO, BIND_NOW and PIE of BR2_SSP_*, BR2_RELRO_* and
# BR2_PIC_PIE where CMake cannot see them (and nothing when they say
# none).
QUORVEL_CONF_OPTS = -DQUORVEL_HARDENING=OFF

ifeq ($(BR2_ENABLE_LTO),y)
QUORVEL_CONF_OPTS += -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
else
QUORVEL_CONF_OPTS += -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF
endif

# The unit quorvel@.service, and the udev rule that starts it for each
# IrDA interface as it appears.
ifeq ($(BR2_INIT_SYSTEMD),y)
QUORVEL_CONF_OPTS += -DQUORVEL_INSTALL_SYSTEMD_UNIT=ON
else
QUORVEL_CONF_OPTS += -DQUORVEL_INSTALL_SYSTEMD_UNIT=OFF
endif
ifeq ($(BR2_INIT_SYSTEMD)$(BR2_PACKAGE_HAS_UDEV),yy)
QUORVEL_CONF_OPTS += -DQUORVEL_INSTALL_UDEV_RULE=ON
else
QUORVEL_CONF_OPTS += -DQUORVEL_INSTALL_UDEV_RULE=OFF
endif

$(eval $(cmake-package))
