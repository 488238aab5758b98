// Makes the raw calls that tests of the emulated IrDA stack need and that
// quorvel itself never makes: IrDA sockets of every type and flag, the
// dongle-type request with a record the kernel cannot read, and the request
// with any name and any type. It prints one
// line with what came back, so that the same words can be expected from the
// emulated stack and from a real kernel.
//   stack-probe socket TYPE PROTOCOL
//       TYPE: words joined by "|" (stream, dgram, seqpacket, raw, rdm,
//       packet, cloexec, nonblock) or numbers. Prints "ok cloexec=C
//       nonblock=N request=R", where R is the answer to the request for
//       irda0 with dongle type 1 on that socket, or the socket's errno name.
//   stack-probe record PLACE
//       The request for irda0 with dongle type 1 from a record at PLACE:
//       valid, readonly, page_end (its last byte is the page's last), null,
//       unmapped, no_access, straddling (it runs into an unmapped page).
//       Prints "ok RESULT" or the request's errno name.
//   stack-probe request NAME TYPE [REQUEST]
//       The dongle request, or the device-private REQUEST (0x89F0 to
//       0x89FF), with the first 16 bytes of NAME (zero bytes after a shorter
//       one) and any value TYPE at offset 16, which the tool never sends (-1,
//       12, INT_MAX...). Prints "ok RESULT" or the request's errno name, then
//       the record as it is after the call: " name=" its 16 name bytes, a
//       zero byte as '.', and " value=" the number at offset 16.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int irda_family = 23;
// The dongle request, as the system's headers give it to a client of the kernel.
constexpr unsigned long dongle_request = SIOCDEVPRIVATE;
constexpr std::size_t name_size = 16;

int type_word(const char *word, std::size_t length)
{
    struct named {
        const char *name;
        int value;
    };
    static const named names[] = {
        {"stream", SOCK_STREAM},   {"dgram", SOCK_DGRAM},       {"seqpacket", SOCK_SEQPACKET},
        {"raw", SOCK_RAW},         {"rdm", SOCK_RDM},           {"packet", SOCK_PACKET},
        {"cloexec", SOCK_CLOEXEC}, {"nonblock", SOCK_NONBLOCK},
    };
    for (const named &n : names) {
        if (std::strlen(n.name) == length && std::strncmp(n.name, word, length) == 0) {
            return n.value;
        }
    }
    return static_cast<int>(std::strtol(word, nullptr, 0));
}

int parse_type(const char *text)
{
    int type = 0;
    for (const char *word = text;;) {
        const char *bar = std::strchr(word, '|');
        const std::size_t length = bar != nullptr ? static_cast<std::size_t>(bar - word) : std::strlen(word);
        type |= type_word(word, length);
        if (bar == nullptr) {
            return type;
        }
        word = bar + 1;
    }
}

void fill_record(void *at, const char *name = "irda0", std::int32_t type = 1)
{
    ifreq record{};
    std::strncpy(&record.ifr_name[0], name, sizeof record.ifr_name); // no terminator after 16 bytes
    std::memcpy(&record.ifr_ifru, &type, sizeof type);
    std::memcpy(at, &record, sizeof record);
}

void print_answer(int result, int error)
{
    if (result < 0) {
        std::printf("%s\n", strerrorname_np(error));
    } else {
        std::printf("ok %d\n", result);
    }
}

int probe_socket(const char *type_text, const char *protocol_text)
{
    char *end = nullptr;
    const long protocol = std::strtol(protocol_text, &end, 0);
    if (*protocol_text == '\0' || *end != '\0' || protocol < INT_MIN || protocol > INT_MAX) {
        (void)std::fprintf(stderr, "stack-probe: bad protocol %s\n", protocol_text);
        return 2;
    }
    const int fd = socket(irda_family, parse_type(type_text), static_cast<int>(protocol));
    if (fd < 0) {
        std::printf("%s\n", strerrorname_np(errno));
        return 0;
    }
    const int cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? 1 : 0;
    const int nonblock = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 ? 1 : 0;
    ifreq record{};
    fill_record(&record);
    const int result = ioctl(fd, dongle_request, &record);
    std::printf("ok cloexec=%d nonblock=%d request=%s\n", cloexec, nonblock,
                result < 0 ? strerrorname_np(errno) : "0");
    return 0;
}

int probe_record(const char *place)
{
    const int fd = socket(irda_family, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    auto *first = static_cast<unsigned char *>(pages);
    unsigned char *second = first + page;
    const void *record = nullptr;
    if (std::strcmp(place, "valid") == 0) {
        fill_record(first);
        record = first;
    } else if (std::strcmp(place, "readonly") == 0) {
        fill_record(first);
        mprotect(first, page, PROT_READ);
        record = first;
    } else if (std::strcmp(place, "page_end") == 0) {
        fill_record(second - sizeof(ifreq));
        munmap(second, page);
        record = second - sizeof(ifreq);
    } else if (std::strcmp(place, "straddling") == 0) {
        fill_record(second - sizeof(ifreq) + 1);
        munmap(second, page);
        record = second - sizeof(ifreq) + 1;
    } else if (std::strcmp(place, "unmapped") == 0) {
        munmap(first, 2 * page);
        record = first;
    } else if (std::strcmp(place, "no_access") == 0) {
        fill_record(first);
        mprotect(first, page, PROT_NONE);
        record = first;
    } else if (std::strcmp(place, "null") != 0) {
        (void)std::fprintf(stderr, "stack-probe: unknown place %s\n", place);
        return 2;
    }
    const int result = ioctl(fd, dongle_request, record);
    print_answer(result, errno);
    return 0;
}

bool number(const char *text, long low, long high, long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 0);
    return *text != '\0' && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// REQUEST_TEXT: null for the dongle request.
int probe_request(const char *name, const char *type_text, const char *request_text)
{
    long type = 0;
    long request = static_cast<long>(dongle_request);
    if (!number(type_text, INT32_MIN, INT32_MAX, type) ||
        (request_text != nullptr && !number(request_text, static_cast<long>(dongle_request),
                                            static_cast<long>(dongle_request) + 15, request))) {
        (void)std::fprintf(stderr, "stack-probe: bad dongle type %s or request %s\n", type_text,
                           request_text != nullptr ? request_text : "(the dongle request)");
        return 2;
    }
    const int fd = socket(irda_family, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    ifreq record{};
    fill_record(&record, name, static_cast<std::int32_t>(type));
    const int result = ioctl(fd, static_cast<unsigned long>(request), &record);
    const int error = errno;
    char shown[name_size + 1] = {};
    for (std::size_t i = 0; i < name_size; ++i) {
        const char c = record.ifr_name[i];
        shown[i] = c == '\0' ? '.' : c;
    }
    std::int32_t value = 0;
    std::memcpy(&value, &record.ifr_ifru, sizeof value);
    if (result < 0) {
        std::printf("%s", strerrorname_np(error));
    } else {
        std::printf("ok %d", result);
    }
    std::printf(" name=%s value=%d\n", shown, static_cast<int>(value));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "socket") == 0) {
        return probe_socket(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "record") == 0) {
        return probe_record(argv[2]);
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "request") == 0) {
        return probe_request(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    (void)std::fprintf(stderr, "usage: stack-probe socket TYPE PROTOCOL | stack-probe record PLACE | "
                               "stack-probe request NAME TYPE [REQUEST]\n");
    return 2;
}
