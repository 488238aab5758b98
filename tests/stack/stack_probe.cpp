// Makes the calls on family 23 that quorvel never makes, so that the tests of
// the emulated IrDA stack can see it refuse what it does not emulate:
//   stack-probe TYPE PROTOCOL REQUEST
// opens socket(23, TYPE, PROTOCOL) and makes REQUEST on it with the record
// the tool would send for "irda0 -d esi" (irda0, type 1). All three are
// numbers (0x... too); the request from 0 to UINT_MAX, as the kernel takes
// it. Prints the socket's errno name, or "socket ok, " and then "ok RESULT"
// or the request's errno name.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int irda_family = 23;

bool number(const char *text, long long low, long long high, long long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 0);
    return *text != '\0' && *end == '\0' && errno == 0 && value >= low && value <= high;
}

} // namespace

int main(int argc, char **argv)
{
    long long type = 0;
    long long protocol = 0;
    long long request = 0;
    if (argc != 4 || !number(argv[1], INT_MIN, INT_MAX, type) ||
        !number(argv[2], INT_MIN, INT_MAX, protocol) || !number(argv[3], 0, UINT_MAX, request)) {
        (void)std::fprintf(stderr, "usage: stack-probe TYPE PROTOCOL REQUEST (numbers)\n");
        return 2;
    }
    const int fd = socket(irda_family, static_cast<int>(type), static_cast<int>(protocol));
    if (fd < 0) {
        std::printf("%s\n", strerrorname_np(errno));
        return 0;
    }
    ifreq record{};
    std::strncpy(&record.ifr_name[0], "irda0", sizeof record.ifr_name);
    const std::int32_t esi = 1;
    std::memcpy(&record.ifr_ifru, &esi, sizeof esi);
    const int result = ioctl(fd, static_cast<unsigned long>(request), &record);
    if (result < 0) {
        std::printf("socket ok, %s\n", strerrorname_np(errno));
    } else {
        std::printf("socket ok, ok %d\n", result);
    }
    return 0;
}
