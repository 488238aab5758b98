// Emulated IrDA stack: a preloadable stand-in for the kernel's IrDA sockets and
// the dongle-type request, for tests and demonstrations on hosts whose kernel
// has no IrDA. It is never linked into or installed with quorvel.
//
// It answers socket(23, SOCK_STREAM, 0) with a descriptor of its own and the
// device-private request 0x89F0 on that descriptor the way the kernel does:
// the interface must exist, the caller must hold CAP_NET_ADMIN, and the
// dongle type must be one of 0 to 11.
// Everything else goes through to the real calls.
//
// Settings, all optional:
//   IRDA_STACK_INTERFACES  comma-separated interface names (default irda0)
//   IRDA_STACK_SOCKET_ERRNO refuse the socket with this errno (number or name)
//   IRDA_STACK_IOCTL_ERRNO  fail every request with this errno
//   IRDA_STACK_IOCTL_RESULT answer accepted requests with this result (>= 0)
//   IRDA_STACK_LOG          append one line per call received to this file
//   IRDA_STACK_VERBOSE      if set, describe each request on standard error
//
// It allocates no heap memory, so it can stand beside memory checks of the tool.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdarg>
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

#include "../../src/quorvel.h"

namespace {

constexpr int irda_family = 23;
constexpr unsigned long dongle_request = 0x89F0;
constexpr std::size_t kernel_name_size = 16;

// The kernel terminates the name itself: at most 15 bytes are looked up.
constexpr std::size_t kernel_name_length = kernel_name_size - 1;

constexpr int max_sockets = 16;
int stack_sockets[max_sockets];
int socket_count = 0;

bool is_stack_socket(int fd)
{
    for (int i = 0; i < socket_count; ++i) {
        if (stack_sockets[i] == fd) {
            return true;
        }
    }
    return false;
}

// An errno as a number or as its symbolic name; 0 when unset or unknown.
int errno_setting(const char *variable)
{
    const char *value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return 0;
    }
    char *end = nullptr;
    const long number = std::strtol(value, &end, 0);
    if (*end == '\0') {
        return number > 0 && number < 4096 ? static_cast<int>(number) : 0;
    }
    for (int candidate = 1; candidate < 4096; ++candidate) {
        const char *name = strerrorname_np(candidate);
        if (name != nullptr && std::strcmp(name, value) == 0) {
            return candidate;
        }
    }
    return 0;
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

void log_line(line_buffer &line)
{
    const char *path = std::getenv("IRDA_STACK_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const int saved = errno;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        line.write_line(fd);
        ::close(fd);
    }
    errno = saved;
}

bool verbose()
{
    return std::getenv("IRDA_STACK_VERBOSE") != nullptr;
}

void say(line_buffer &line)
{
    const int saved = errno;
    line.write_line(STDERR_FILENO);
    errno = saved;
}

bool interface_exists(const unsigned char *name)
{
    std::size_t length = 0;
    while (length < kernel_name_length && name[length] != 0) {
        ++length;
    }
    const char *list = std::getenv("IRDA_STACK_INTERFACES");
    if (list == nullptr) {
        list = "irda0";
    }
    while (*list != '\0') {
        const char *comma = std::strchr(list, ',');
        const std::size_t entry =
            comma != nullptr ? static_cast<std::size_t>(comma - list) : std::strlen(list);
        if (entry == length && length > 0 && std::memcmp(list, name, length) == 0) {
            return true;
        }
        if (comma == nullptr) {
            break;
        }
        list = comma + 1;
    }
    return false;
}

// The driver, not the socket layer, asks for network administration rights.
bool has_net_admin()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[0].effective & (1U << CAP_NET_ADMIN)) != 0;
}

const char *model_name(dongle_type type)
{
    for (const dongle_model &model : dongle_models) {
        if (model.type == type) {
            return model.name;
        }
    }
    return "no model";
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
    if (request != dongle_request || argument == nullptr) {
        log_line(line);
        errno = ENOTTY;
        return -1;
    }

    unsigned char record[sizeof(ifreq)];
    std::memcpy(record, argument, sizeof record);
    dongle_type type = 0;
    std::memcpy(&type, record + offsetof(ifreq, ifr_ifru), sizeof type);
    const std::size_t tail = offsetof(ifreq, ifr_ifru) + sizeof type;

    line.add("%s", " name=");
    line.add_hex(record, kernel_name_size);
    line.add("%s", " type=");
    line.add_hex(record + offsetof(ifreq, ifr_ifru), sizeof type);
    line.add(" (%d) rest=", static_cast<int>(type));
    line.add_hex(record + tail, sizeof record - tail);
    log_line(line);

    int error = errno_setting("IRDA_STACK_IOCTL_ERRNO");
    if (error == 0 && !interface_exists(record)) {
        error = ENODEV;
    }
    if (error == 0 && !has_net_admin()) {
        error = EPERM;
    }
    if (error == 0 && (type < 0 || type > 11)) {
        error = EINVAL;
    }

    if (verbose()) {
        line_buffer note;
        note.add("%s", "[emulated IrDA] ");
        note.add_printable(record, kernel_name_length);
        note.add(": dongle type %d (%s)", static_cast<int>(type), model_name(type));
        if (error != 0) {
            note.add(" refused: %s", strerrorname_np(error));
        }
        say(note);
    }

    if (error != 0) {
        errno = error;
        return -1;
    }
    const char *result = std::getenv("IRDA_STACK_IOCTL_RESULT");
    if (result == nullptr) {
        return 0;
    }
    const long value = std::strtol(result, nullptr, 0);
    return value > 0 && value <= INT_MAX ? static_cast<int>(value) : 0;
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

    if (domain != irda_family || type != SOCK_STREAM || protocol != 0) {
        using socket_function = int (*)(int, int, int);
        const socket_function real = next_symbol<socket_function>("socket");
        return real != nullptr ? real(domain, type, protocol) : (errno = ENOSYS, -1);
    }
    const int error = errno_setting("IRDA_STACK_SOCKET_ERRNO");
    if (error != 0) {
        errno = error;
        return -1;
    }
    if (socket_count == max_sockets) {
        errno = EMFILE;
        return -1;
    }
    // A memory file stands for the socket: writes into it are kept for the log.
    const int fd = memfd_create("emulated-irda-socket", MFD_CLOEXEC);
    if (fd >= 0) {
        stack_sockets[socket_count++] = fd;
    }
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
