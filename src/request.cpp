// The dongle-type request: one device-private ioctl on an IrDA socket that
// carries the interface name and the dongle type to the kernel.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quorvel.h"

// The kernel reads a struct ifreq: the name in its first 16 bytes, the type
// at the start of the data part. These hold on every target we build for.
static_assert(AF_IRDA == 23);
static_assert(SIOCDEVPRIVATE == 0x89F0);
static_assert(offsetof(ifreq, ifr_name) == 0);
static_assert(sizeof(ifreq::ifr_name) == 16);
static_assert(offsetof(ifreq, ifr_ifru) == 16);
static_assert(sizeof(ifreq::ifr_ifru) >= sizeof(dongle_type));
#if defined(__arm__)
static_assert(sizeof(ifreq) == 32, "32-bit ARM kernels take a 32-byte ifreq");
#endif

void build_dongle_request(ifreq &request, const char *device, dongle_type type)
{
    // Zeroed whole, so no stack bytes reach the kernel in the unused tail.
    request = ifreq{};
    std::strncpy(&request.ifr_name[0], device, sizeof request.ifr_name);
    std::memcpy(&request.ifr_ifru, &type, sizeof type);
}

bool set_dongle_type(const char *device, dongle_type type)
{
    const int fd = socket(AF_IRDA, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return false;
    }

    ifreq request; // NOLINT(cppcoreguidelines-pro-type-member-init): filled whole right below
    build_dongle_request(request, device, type);
    if (ioctl(fd, SIOCDEVPRIVATE, &request) < 0) {
        // With standard error closed the socket took descriptor 2; the report
        // would go into the socket, so it has nowhere to go and is dropped.
        if (fd != STDERR_FILENO) {
            std::perror("ioctl");
        }
        return false;
    }
    return true;
}
