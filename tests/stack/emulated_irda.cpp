// Emulated IrDA stack: a preloadable stand-in for the kernel's IrDA sockets and
// the dongle-type request, for tests and demonstrations on hosts whose kernel
// has no IrDA. It is never linked into or installed with quorvel, and shares
// no code with it: it knows the request only as the kernel side does.
//
// It answers socket(23, SOCK_STREAM, 0) (with SOCK_CLOEXEC or SOCK_NONBLOCK
// or'ed into the type, as the kernel allows) with a descriptor of its own,
// and refuses other types and protocols of family 23 as the kernel does
// (SOCK_SEQPACKET and SOCK_DGRAM, which the real family also has, are not
// emulated). The device-private requests 0x89F0 (the dongle type) to 0x89FF
// on that descriptor are answered as Linux 6.1 with the IrDA port's SIR layer
// answers them (the port patched to hand them to its driver), in the kernel's
// order: EFAULT for a record it cannot read; then the name, cut to 15 bytes
// and at its first ':' (so "irda0:1" reaches irda0), is looked up: ENODEV
// when no such interface exists, EOPNOTSUPP for "lo", which always exists and
// is no IrDA device. Then the SIR driver: the dongle, bandwidth, media-busy
// and DTR/RTS requests need CAP_NET_ADMIN (EPERM) and are otherwise queued
// for its worker and answered 0, the dongle request for any type (the worker
// looks for the type's driver only after the call has returned, and a type
// without one fails in the kernel's log alone); the receiving request answers
// 0, not receiving; it knows no other (EOPNOTSUPP). After an answer of 0 the
// kernel writes its copy of the record back, the name ended where it was cut,
// and answers EFAULT when it cannot (the driver has acted all the same).
// Nothing of the type can be read back. Other requests on the descriptor get
// ENOTTY (the generic interface requests every socket takes are not
// emulated). Everything else goes through to the real calls.
//
// Settings, all optional:
//   IRDA_STACK_INTERFACES   comma-separated IrDA interface names (default
//                           irda0; empty: none at all, the family loaded)
//   IRDA_STACK_SOCKET_ERRNO refuse the socket with this errno (number or name)
//   IRDA_STACK_IOCTL_ERRNO  fail every readable request with this errno
//   IRDA_STACK_IOCTL_RESULT answer accepted requests with this result (>= 0)
//   IRDA_STACK_LOG          append one line per call received to this file,
//                           and the caller's environment at its first socket
//   IRDA_STACK_VERBOSE      1: describe each request on standard error, and
//                           after an accepted one what the worker then does
//                           when the type has no driver; 0: not
// They are read when the library is loaded. A setting it cannot parse, or an
// IRDA_STACK_ variable it does not know, ends the process at once with a
// message and status 86, so that a misspelt fault never goes unnoticed.
//
// It allocates no heap memory, so it can stand beside memory checks of the tool.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration): not every libc header declares it

namespace {

// The kernel's side of the request, written out here on purpose.
constexpr int irda_family = 23;
constexpr unsigned long private_first = 0x89F0; // SIOCDEVPRIVATE, the dongle request
constexpr unsigned long private_last = 0x89FF;  // SIOCDEVPRIVATE + 15
constexpr std::size_t kernel_name_size = 16;
constexpr std::size_t type_offset = 16;
constexpr int net_admin = 12; // CAP_NET_ADMIN
constexpr int socket_type_mask = 0xf;
constexpr int socket_type_limit = 11; // one past SOCK_PACKET

// The kernel terminates the name itself: at most 15 bytes are looked up.
constexpr std::size_t kernel_name_length = kernel_name_size - 1;

// The dongle drivers the emulated kernel has, by type, named after their
// modules (irda-dongle-TYPE is each one's alias): those of the IrDA port's SIR
// layer. Types 6 (airport) and 8 (ep7211), -1 and any other have none.
struct dongle_driver {
    int type;
    const char *name;
};
constexpr dongle_driver dongle_drivers[] = {
    {0, "tekram"},     {1, "esi"},     {2, "actisys"},  {3, "actisys+"}, {4, "girbil"},    {5, "litelink"},
    {7, "old_belkin"}, {9, "mcp2120"}, {10, "act200l"}, {11, "ma600"},   {12, "toim3232"},
};

// The SIR driver's device-private requests, by their offset from
// SIOCDEVPRIVATE (the IrDA port's linux/irda.h); it answers no other.
enum sir_request : unsigned long {
    set_dongle = 0,
    set_bandwidth = 2,
    set_media_busy = 3,
    get_receiving = 5,
    set_dtr_rts = 8,
};

// The interface every network namespace has, which is no IrDA device: its
// driver has no device-private requests.
constexpr const char loopback[] = "lo";

constexpr int bad_setting_status = 86;

// The settings, as read at load time.
struct stack_settings {
    const char *interfaces = "irda0";
    int socket_errno = 0;
    int ioctl_errno = 0;
    int ioctl_result = 0;
    const char *log = nullptr;
    bool verbose = false;
};
stack_settings settings;

constexpr int max_sockets = 16;
int stack_sockets[max_sockets];
int socket_count = 0;
bool environment_logged = false;

bool is_stack_socket(int fd)
{
    for (int i = 0; i < socket_count; ++i) {
        if (stack_sockets[i] == fd) {
            return true;
        }
    }
    return false;
}

class line_buffer {
public:
    template <typename... Values>
    void add(const char *format, Values... values)
    {
        if (used_ >= sizeof text_ - 1) {
            return;
        }
        const int n = std::snprintf(text_ + used_, sizeof text_ - used_, format, values...);
        if (n > 0) {
            used_ += static_cast<std::size_t>(n);
            if (used_ > sizeof text_ - 1) {
                used_ = sizeof text_ - 1;
            }
        }
    }
    void add_hex(const unsigned char *bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            add("%02x", bytes[i]);
        }
    }
    void add_printable(const unsigned char *bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
            if (bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '\\') {
                add("%c", bytes[i]);
            } else {
                add("\\x%02x", bytes[i]);
            }
        }
    }
    void add_printable(const char *text)
    {
        add_printable(reinterpret_cast<const unsigned char *>(text), std::strlen(text));
    }
    void write_line(int fd)
    {
        text_[used_++] = '\n';
        const char *p = text_;
        std::size_t left = used_;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n <= 0) {
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    char text_[1024] = {};
    std::size_t used_ = 0;
};

int open_log()
{
    return ::open(settings.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void log_line(line_buffer &line)
{
    if (settings.log == nullptr) {
        return;
    }
    const int saved = errno;
    const int fd = open_log();
    if (fd >= 0) {
        line.write_line(fd);
        ::close(fd);
    }
    errno = saved;
}

void say(line_buffer &line)
{
    const int saved = errno;
    line.write_line(STDERR_FILENO);
    errno = saved;
}

// The caller's environment, one line per entry, so that a test can tell
// exactly what the tool was run with.
void log_environment()
{
    if (environment_logged) {
        return;
    }
    environment_logged = true;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        line_buffer line;
        line.add("%s", "environ ");
        line.add_printable(*entry);
        log_line(line);
    }
}

// ---- settings ----

[[noreturn]] void refuse_setting(const char *name, const char *value, const char *reason)
{
    line_buffer line;
    line.add("emulated IrDA stack: %s=", name);
    line.add_printable(value);
    line.add(": %s", reason);
    line.write_line(STDERR_FILENO);
    _exit(bad_setting_status);
}

// A whole decimal number from 0 to INT_MAX, or -1.
int decimal(const char *text)
{
    if (*text < '0' || *text > '9') {
        return -1;
    }
    errno = 0;
    char *end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || number > INT_MAX) {
        return -1;
    }
    return static_cast<int>(number);
}

// An errno as a number or as its symbolic name.
int errno_setting(const char *name, const char *value)
{
    const int number = decimal(value);
    if (number > 0 && number < 4096) {
        return number;
    }
    if (number < 0) {
        for (int candidate = 1; candidate < 4096; ++candidate) {
            const char *known = strerrorname_np(candidate);
            if (known != nullptr && std::strcmp(known, value) == 0) {
                return candidate;
            }
        }
    }
    refuse_setting(name, value, "not an errno (a number from 1 to 4095 or a name such as EPERM)");
}

// A name the kernel would let an interface have: 1 to 15 bytes, none of them
// '/', ':' or white space, and not "." or "..".
bool valid_interface_name(const char *name, std::size_t length)
{
    if (length == 0 || length > kernel_name_length) {
        return false;
    }
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c == '/' || c == ':' || c == ' ' || (c >= '\t' && c <= '\r')) {
            return false;
        }
    }
    return true;
}

void check_interface_list(const char *name, const char *list)
{
    if (*list == '\0') {
        return; // no interface at all
    }
    for (const char *entry = list;;) {
        const char *comma = std::strchr(entry, ',');
        const std::size_t length =
            comma != nullptr ? static_cast<std::size_t>(comma - entry) : std::strlen(entry);
        if (!valid_interface_name(entry, length)) {
            refuse_setting(name, list,
                           "not a comma-separated list of interface names (1 to 15 bytes, no '/', ':' or "
                           "blanks)");
        }
        if (length == sizeof loopback - 1 && std::memcmp(entry, loopback, length) == 0) {
            refuse_setting(name, list, "lo is always there, and it is no IrDA interface");
        }
        if (comma == nullptr) {
            return;
        }
        entry = comma + 1;
    }
}

bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void take_setting(const char *name, const char *value)
{
    if (std::strcmp(name, "IRDA_STACK_INTERFACES") == 0) {
        check_interface_list(name, value);
        settings.interfaces = value;
    } else if (std::strcmp(name, "IRDA_STACK_SOCKET_ERRNO") == 0) {
        settings.socket_errno = errno_setting(name, value);
    } else if (std::strcmp(name, "IRDA_STACK_IOCTL_ERRNO") == 0) {
        settings.ioctl_errno = errno_setting(name, value);
    } else if (std::strcmp(name, "IRDA_STACK_IOCTL_RESULT") == 0) {
        settings.ioctl_result = decimal(value);
        if (settings.ioctl_result < 0) {
            refuse_setting(name, value, "not a decimal number from 0 to 2147483647");
        }
    } else if (std::strcmp(name, "IRDA_STACK_LOG") == 0) {
        settings.log = value;
        const int fd = *value != '\0' ? open_log() : -1;
        if (fd < 0) {
            refuse_setting(name, value, "cannot open this file for appending");
        }
        ::close(fd);
    } else if (std::strcmp(name, "IRDA_STACK_VERBOSE") == 0) {
        if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0) {
            refuse_setting(name, value, "not 0 or 1");
        }
        settings.verbose = *value == '1';
    } else {
        refuse_setting(name, value,
                       "unknown setting (known: IRDA_STACK_INTERFACES, IRDA_STACK_SOCKET_ERRNO, "
                       "IRDA_STACK_IOCTL_ERRNO, IRDA_STACK_IOCTL_RESULT, IRDA_STACK_LOG, "
                       "IRDA_STACK_VERBOSE)");
    }
}

__attribute__((constructor)) void read_settings()
{
    constexpr const char prefix[] = "IRDA_STACK_";
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char *equals = std::strchr(*entry, '=');
        if (!starts_with(*entry, prefix) || equals == nullptr) {
            continue;
        }
        // The name, copied without heap memory (an unknown one may be cut).
        const auto name_length = static_cast<std::size_t>(equals - *entry);
        char name[64] = {};
        std::memcpy(name, *entry, name_length < sizeof name - 1 ? name_length : sizeof name - 1);
        take_setting(name, equals + 1);
    }
}

// ---- the kernel's side ----

// How many bytes of the request's name the kernel looks up: it ends the name
// at its 16th byte and cuts it at the first ':', since "irda0:1" is an alias
// label of irda0 (net/core/dev_ioctl.c), not an interface of its own.
std::size_t looked_up_length(const unsigned char *name)
{
    std::size_t length = 0;
    while (length < kernel_name_length && name[length] != 0 && name[length] != ':') {
        ++length;
    }
    return length;
}

bool listed(const char *list, const unsigned char *name, std::size_t length)
{
    while (*list != '\0') {
        const char *comma = std::strchr(list, ',');
        const std::size_t entry =
            comma != nullptr ? static_cast<std::size_t>(comma - list) : std::strlen(list);
        if (entry == length && std::memcmp(list, name, length) == 0) {
            return true;
        }
        if (comma == nullptr) {
            break;
        }
        list = comma + 1;
    }
    return false;
}

enum class interface_kind {
    none,  // no interface of that name
    irda,  // an IrDA interface, whose SIR driver takes the request
    other, // one whose driver has no device-private requests
};

interface_kind find_interface(const unsigned char *name, std::size_t length)
{
    if (length == sizeof loopback - 1 && std::memcmp(name, loopback, length) == 0) {
        return interface_kind::other;
    }
    return listed(settings.interfaces, name, length) ? interface_kind::irda : interface_kind::none;
}

// Whether the calling process has CAP_NET_ADMIN in its effective set, as
// the kernel's driver checks before it changes a dongle.
bool caller_may_administer_network()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    const int saved = errno;
    const long result = syscall(SYS_capget, &header, data);
    errno = saved;
    if (result != 0) {
        return false;
    }
    return (data[net_admin / 32].effective & (1U << (net_admin % 32))) != 0;
}

// The caller's memory, read and written the way the kernel reads and writes
// user memory: a copy fails, and the bytes it was to fill are not to be used,
// when any byte is not readable (or not writable) there. The bytes go through
// a pipe, whose write() and read() fail with EFAULT instead of faulting as a
// plain access would (also under qemu-arm and valgrind); one pipe serves a
// whole request, to keep the calls on the tool's path few.
class caller_memory {
public:
    caller_memory() : open_(pipe2(channel_, O_CLOEXEC) == 0), usable_(open_)
    {
    }
    caller_memory(const caller_memory &) = delete;
    caller_memory &operator=(const caller_memory &) = delete;
    caller_memory(caller_memory &&) = delete;
    caller_memory &operator=(caller_memory &&) = delete;
    ~caller_memory()
    {
        if (open_) {
            ::close(channel_[0]);
            ::close(channel_[1]);
        }
    }

    // SIZE bytes from the caller's ADDRESS into TO.
    bool read_from(void *to, const void *address, std::size_t size)
    {
        return pass(address, to, size);
    }
    // SIZE bytes from FROM to the caller's ADDRESS.
    bool write_to(void *address, const void *from, std::size_t size)
    {
        return pass(from, address, size);
    }

private:
    bool pass(const void *from, void *to, std::size_t size)
    {
        const int saved = errno;
        bool copied = usable_ && ::write(channel_[1], from, size) == static_cast<ssize_t>(size);
        copied = copied && ::read(channel_[0], to, size) == static_cast<ssize_t>(size);
        usable_ = copied; // a failed copy may leave bytes behind: use the pipe no more
        errno = saved;
        return copied;
    }

    int channel_[2] = {-1, -1};
    bool open_;
    bool usable_;
};

// The SIR driver's answer (sirdev_ioctl) to the private request WHICH, made
// in the kernel's copy of the RECORD: the requests that change the device
// need CAP_NET_ADMIN and are queued for its worker (or, media busy, done at
// once); the one that reads it writes its answer into the record.
int sir_driver_answer(unsigned long which, unsigned char *record)
{
    switch (which) {
    case set_dongle:
    case set_bandwidth:
    case set_media_busy:
    case set_dtr_rts:
        return caller_may_administer_network() ? 0 : EPERM;
    case get_receiving: {
        const std::int32_t receiving = 0; // never up, so never receiving a frame
        std::memcpy(record + type_offset, &receiving, sizeof receiving);
        return 0;
    }
    default:
        return EOPNOTSUPP; // SIOCGDONGLE and the rest: no such request in the driver
    }
}

// The driver the SIR worker would open for TYPE, or none.
const char *driver_for(int type)
{
    for (const dongle_driver &driver : dongle_drivers) {
        if (driver.type == type) {
            return driver.name;
        }
    }
    return nullptr;
}

// What the request did, on standard error: the interface the kernel looked
// up, the type and its driver (or the private request), the refusal, and
// whether the driver had taken the request all the same (a record that
// cannot be written back is refused after that); for a taken dongle type
// without a driver, also what the SIR worker then does, after the call.
void describe(unsigned long which, const unsigned char *name, std::size_t length, int type, int error,
              bool taken)
{
    const char *driver = driver_for(type);
    line_buffer note;
    note.add("%s", "[emulated IrDA] ");
    note.add_printable(name, length);
    if (which == set_dongle) {
        note.add(": dongle type %d", type);
        if (driver != nullptr) {
            note.add(" (%s)", driver);
        }
    } else {
        note.add(": private request 0x%lx", private_first + which);
    }
    if (error != 0) {
        note.add(" refused: %s", strerrorname_np(error));
    }
    if (error != 0 && taken) {
        note.add("%s", " (taken all the same)");
    }
    say(note);
    if (which == set_dongle && taken && driver == nullptr) {
        note.add("%s", "[emulated IrDA] ");
        note.add_printable(name, length);
        note.add(
            ": then sirdev_config_fsm - error: -19 (no driver irda-dongle-%d); the dongle held before is "
            "released",
            type);
        say(note);
    }
}

template <typename Function>
Function next_symbol(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int answer_request(unsigned long request, void *argument)
{
    line_buffer line;
    line.add("ioctl request=0x%lx", request);
    if (request < private_first || request > private_last) {
        log_line(line);
        errno = ENOTTY;
        return -1;
    }

    caller_memory caller;
    unsigned char record[sizeof(ifreq)];
    if (!caller.read_from(record, argument, sizeof record)) {
        line.add("%s", " record=unreadable");
        log_line(line);
        errno = EFAULT;
        return -1;
    }
    std::int32_t type = 0;
    std::memcpy(&type, record + type_offset, sizeof type);
    const std::size_t tail = type_offset + sizeof type;

    line.add("%s", " name=");
    line.add_hex(record, kernel_name_size);
    line.add("%s", " type=");
    line.add_hex(record + type_offset, sizeof type);
    line.add(" (%d) rest=", static_cast<int>(type));
    line.add_hex(record + tail, sizeof record - tail);
    log_line(line);

    // The kernel ends the name in its own copy of the record, at the 16th
    // byte and at the first ':'; that copy goes back to the caller.
    const std::size_t length = looked_up_length(record);
    record[length] = 0;
    const interface_kind kind = find_interface(record, length);

    // The injected errno stands for any refusal, so it comes before the others.
    int error = settings.ioctl_errno;
    if (error == 0 && kind == interface_kind::none) {
        error = ENODEV;
    }
    if (error == 0 && kind == interface_kind::other) {
        error = EOPNOTSUPP; // asked of every caller, before any capability
    }
    const unsigned long which = request - private_first;
    if (error == 0) {
        error = sir_driver_answer(which, record); // no check of the type: the worker takes any
    }
    const bool taken = error == 0;
    // Only an answer of 0 is copied back (sock_ioctl), after the driver has acted.
    if (taken && settings.ioctl_result == 0 && !caller.write_to(argument, record, sizeof record)) {
        error = EFAULT;
    }

    if (settings.verbose) {
        describe(which, record, length, static_cast<int>(type), error, taken);
    }

    if (error != 0) {
        errno = error;
        return -1;
    }
    return settings.ioctl_result;
}

// The family's own answer to socket(23, TYPE, PROTOCOL): 0 for the one
// socket it emulates, or the errno the kernel would give.
int socket_refusal(int type, int protocol)
{
    if ((type & ~(socket_type_mask | SOCK_CLOEXEC | SOCK_NONBLOCK)) != 0) {
        return EINVAL; // flags the kernel does not know
    }
    const int base = type & socket_type_mask;
    if (base == 0 || base >= socket_type_limit) {
        return EINVAL;
    }
    if (settings.socket_errno != 0) {
        return settings.socket_errno;
    }
    if (base != SOCK_STREAM) {
        return ESOCKTNOSUPPORT;
    }
    if (protocol != 0) {
        return EPROTONOSUPPORT;
    }
    return 0;
}

// Anything the tool writes into its socket shows up here at exit, so a test
// can tell that no message was misdirected into the kernel.
__attribute__((destructor)) void report_socket_data()
{
    for (int i = 0; i < socket_count; ++i) {
        unsigned char data[256];
        const ssize_t n = ::pread(stack_sockets[i], data, sizeof data, 0);
        if (n > 0) {
            line_buffer line;
            line.add("%s", "data ");
            line.add_hex(data, static_cast<std::size_t>(n));
            log_line(line);
        }
    }
}

} // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept
{
    line_buffer line;
    line.add("socket family=%d type=%d protocol=%d", domain, type, protocol);
    log_line(line);

    if (domain != irda_family) {
        using socket_function = int (*)(int, int, int);
        const socket_function real = next_symbol<socket_function>("socket");
        return real != nullptr ? real(domain, type, protocol) : (errno = ENOSYS, -1);
    }
    log_environment();
    const int error = socket_refusal(type, protocol);
    if (error != 0) {
        errno = error;
        return -1;
    }
    if (socket_count == max_sockets) {
        errno = EMFILE;
        return -1;
    }
    // A memory file stands for the socket: writes into it are kept for the log.
    const int fd = memfd_create("emulated-irda-socket", (type & SOCK_CLOEXEC) != 0 ? MFD_CLOEXEC : 0U);
    if (fd < 0) {
        return fd;
    }
    if ((type & SOCK_NONBLOCK) != 0 && fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    stack_sockets[socket_count++] = fd;
    return fd;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);

    if (is_stack_socket(fd)) {
        return answer_request(request, argument);
    }
    using ioctl_function = int (*)(int, unsigned long, ...);
    const ioctl_function real = next_symbol<ioctl_function>("ioctl");
    return real != nullptr ? real(fd, request, argument) : (errno = ENOSYS, -1);
}
