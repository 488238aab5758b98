// Emulated IrDA stack: a preloadable stand-in for the kernel's IrDA socket
// and the dongle-type request, for tests and demonstrations on hosts whose
// kernel has no IrDA. It is never linked into or installed with quorvel, and
// shares no code with it: it knows the request only as the kernel side does.
//
// It answers exactly the calls the tool makes, as the kernels with the IrDA
// port answer them (the kernel suites compare the two, tests/vm):
// socket(23, SOCK_STREAM, 0) gives a descriptor of its own, and request
// 0x89F0 (SIOCDEVPRIVATE, the dongle type) on it is answered in the kernel's
// order: the name, cut at 15 bytes and at its first ':' (so "irda0:1"
// reaches irda0), is looked up: ENODEV when no such interface exists,
// EOPNOTSUPP for "lo", which always exists and is no IrDA device (whoever
// asks); then the SIR driver refuses a caller without CAP_NET_ADMIN (EPERM)
// and otherwise queues the type for its worker and answers 0, for any type:
// the worker looks for the type's driver only after the call has returned,
// and a type without one fails in the kernel's log alone. Nothing of the
// type can be read back.
//
// Any other socket of family 23 (another type, flag or protocol) and any
// other request on its descriptor is not emulated: it is refused with
// EOPNOTSUPP (what the port's SIR driver answers a request it does not
// handle), never handed to this host's kernel. What is written into the
// descriptor, a memory file, is kept for the log. Other families and
// descriptors go through to the real calls.
//
// Settings, all optional, read when the library is loaded:
//   IRDA_STACK_INTERFACES   comma-separated IrDA interface names (default
//                           irda0; empty: none at all, the family loaded),
//                           for the cases that name other interfaces
//   IRDA_STACK_SOCKET_ERRNO refuse the socket with this errno (number or
//                           name), for the tool's report of a refused socket
//   IRDA_STACK_IOCTL_ERRNO  fail the request with this errno, for the tool's
//                           report of the refusals a kernel cannot be made
//                           to give on demand
//   IRDA_STACK_IOCTL_RESULT answer accepted requests with this result (>= 0),
//                           for the tool's taking a positive one for success
//   IRDA_STACK_LOG          append one line per call received to this file,
//                           the caller's environment at its first socket, and
//                           at exit anything written into the socket: what
//                           the harness compares with each case
//   IRDA_STACK_VERBOSE      1: describe each request on standard error, and
//                           after an accepted one what the worker then does
//                           when the type has no driver; 0: not (the demo)
// A setting it cannot parse, or an IRDA_STACK_ variable it does not know,
// ends the process at once with a message and status 86, so that a misspelt
// fault never goes unnoticed.
//
// It allocates no heap memory, so it can stand beside memory checks of the tool.
//
// One file of some length, as one preloaded library: its settings, its log
// and its kernel's side serve only the two calls it interposes, and are read
// from top to bottom in that order.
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
constexpr unsigned long dongle_request = 0x89F0; // SIOCDEVPRIVATE
constexpr std::size_t kernel_name_size = 16;
constexpr std::size_t type_offset = 16;
constexpr int net_admin = 12; // CAP_NET_ADMIN

// The one answer to what is not emulated.
constexpr int not_emulated = EOPNOTSUPP;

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
// up, the type and its driver, the refusal; for an accepted type without a
// driver, also what the SIR worker then does, after the call.
void describe(const unsigned char *name, std::size_t length, int type, int error)
{
    const char *driver = driver_for(type);
    line_buffer note;
    note.add("%s", "[emulated IrDA] ");
    note.add_printable(name, length);
    note.add(": dongle type %d", type);
    if (driver != nullptr) {
        note.add(" (%s)", driver);
    }
    if (error != 0) {
        note.add(" refused: %s", strerrorname_np(error));
    }
    say(note);
    if (error == 0 && driver == nullptr) {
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

int answer_request(unsigned long request, const void *argument)
{
    line_buffer line;
    line.add("ioctl request=0x%lx", request);
    if (request != dongle_request) {
        log_line(line);
        errno = not_emulated;
        return -1;
    }

    // The kernel works on its own copy of the record.
    unsigned char record[sizeof(ifreq)];
    std::memcpy(record, argument, sizeof record);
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

    const std::size_t length = looked_up_length(record);
    const interface_kind kind = find_interface(record, length);

    // The injected errno stands for any refusal, so it comes before the others.
    int error = settings.ioctl_errno;
    if (error == 0 && kind == interface_kind::none) {
        error = ENODEV;
    }
    if (error == 0 && kind == interface_kind::other) {
        error = EOPNOTSUPP; // asked of every caller, before any capability
    }
    if (error == 0 && !caller_may_administer_network()) {
        error = EPERM; // no check of the type: the worker takes any
    }

    if (settings.verbose) {
        describe(record, length, static_cast<int>(type), error);
    }

    if (error != 0) {
        errno = error;
        return -1;
    }
    return settings.ioctl_result;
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
    const int error = type != SOCK_STREAM || protocol != 0 ? not_emulated : settings.socket_errno;
    if (error != 0) {
        errno = error;
        return -1;
    }
    if (socket_count == max_sockets) {
        errno = EMFILE;
        return -1;
    }
    // A memory file stands for the socket: writes into it are kept for the log.
    const int fd = memfd_create("emulated-irda-socket", 0U);
    if (fd < 0) {
        return fd;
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
