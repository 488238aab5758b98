// Process runner for the quorvel tests: fork, wire the standard streams as
// asked, exec the tool (or the emulator with the tool), and read back the
// streams, the exit status and the emulated stack's log.
#include "run_tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vm_mode.h"

namespace {

// Only configure() writes this. When gtest merely lists tests, main skips configure() and the
// defaults stay.
tool_setup configured;

std::vector<std::string> words(const char *text)
{
    std::vector<std::string> result;
    std::istringstream in(text != nullptr ? text : "");
    std::string word;
    while (in >> word) {
        result.push_back(word);
    }
    return result;
}

// One log file serves every run in this process. The path is made on the first call, and later
// calls return the same string.
std::string log_path()
{
    static const std::string path = [] {
        // mkstemp writes the chosen name over the X's, so this must be a writable array and is
        // copied into the string only afterwards.
        char pattern[] = "/tmp/quorvel-stack-log.XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) {
            throw std::runtime_error("mkstemp failed");
        }
        close(fd);
        return std::string(pattern);
    }();
    // Registered after path is constructed, so the handler runs before path is destroyed. A forked
    // child leaves through exec or _exit, neither of which runs it, so the log stays for the
    // parent to read.
    static const bool removed_at_exit = std::atexit([] { unlink(path.c_str()); }) == 0;
    (void)removed_at_exit;
    return path;
}

// Runs in the forked child. pipe_end matters just for captured; in the other two modes the pipe's
// write end goes away at exec, and the parent reads an empty stream.
void wire(int target, stream_mode mode, int pipe_end)
{
    switch (mode) {
    case stream_mode::captured:
        // The copy made by dup2 does not inherit close-on-exec, so the target survives exec while
        // pipe_end itself does not.
        dup2(pipe_end, target);
        break;
    case stream_mode::closed:
        close(target);
        break;
    case stream_mode::full: {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, target);
        close(fd);
        break;
    }
    }
}

// Drops CAP_NET_ADMIN from this process for good, before it execs the tool:
// from the bounding set too, since a root exec would otherwise get it back.
// Only async-signal-safe calls: this runs between fork and exec.
void drop_net_admin()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Capability sets are split into 32-bit words. CAP_NET_ADMIN is 12, so this is bit 0x1000 of
    // word 0.
    constexpr unsigned bit = 1U << (CAP_NET_ADMIN % 32);
    constexpr int word = CAP_NET_ADMIN / 32;
    if (syscall(SYS_capget, &header, data) != 0) {
        _exit(126);
    }
    // Dropping from the bounding set needs a privilege of its own (CAP_SETPCAP), so a process that
    // does not hold CAP_NET_ADMIN skips the step instead of failing on it.
    if (((data[word].permitted | data[word].effective) & bit) != 0 &&
        prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) != 0) {
        _exit(126);
    }
    // The result is ignored: a kernel without ambient capabilities refuses the call, and the
    // capset below clears the ambient bit anyway by lowering permitted and inheritable.
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_NET_ADMIN, 0, 0);
    data[word].effective &= ~bit;
    data[word].permitted &= ~bit;
    data[word].inheritable &= ~bit;
    if (syscall(SYS_capset, &header, data) != 0) {
        _exit(126);
    }
}

// What the harness and its runner put into the tool's environment of their own.
bool plumbing(const std::string &entry, const tool_setup &s)
{
    // An entry without '=' is taken whole as the name, since find then gives npos.
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "LD_PRELOAD" || name == "IRDA_STACK_LOG") {
        return true;
    }
    // valgrind (behind a shell script) adds these; qemu-arm adds nothing.
    static const char *const runner_names[] = {"PATH", "PWD", "LD_LIBRARY_PATH", "GLIBCPP_FORCE_NEW",
                                               "GLIBCXX_FORCE_NEW"};
    return !s.runner.empty() && !s.runner_is_qemu &&
           std::count(std::begin(runner_names), std::end(runner_names), name) > 0;
}

struct program_run {
    std::string path;          // the program to start
    bool under_runner = true;  // false: only under qemu, not another runner
    bool preload_first = true; // the sanitizer runtime too
};

// Joins the libraries with ':' in load order, for example "/l/asan.so:/l/stack.so". An empty
// result tells run() to set no LD_PRELOAD.
std::string preload_list(const tool_setup &s, const invocation &how, const program_run &what)
{
    std::string list = what.preload_first ? s.preload_first : "";
    if (how.with_stack) {
        list += (list.empty() ? "" : ":") + s.stack;
    }
    return list;
}

} // namespace

const tool_setup &setup()
{
    return configured;
}

bool configure(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind with position 0 tests for a prefix, and the number given to substr is that
        // prefix's length, 7 for "--tool=". Change both together.
        if (arg.rfind("--tool=", 0) == 0) {
            configured.tool = arg.substr(7);
        } else if (arg.rfind("--stack=", 0) == 0) {
            configured.stack = arg.substr(8);
        } else if (arg == "--static") {
            configured.static_tool = true;
        } else if (arg.rfind("--built=", 0) == 0) {
            configured.built = arg.substr(8);
        } else if (arg.rfind("--probe=", 0) == 0) {
            configured.probe = arg.substr(8);
        } else if (arg.rfind("--preload-first=", 0) == 0) {
            configured.preload_first = arg.substr(16);
        } else if (arg.rfind("--runner=", 0) == 0) {
            // The runner is split at blanks with no quoting, so a path containing a blank cannot
            // be passed.
            configured.runner = words(arg.substr(9).c_str());
        } else if (vm_option(arg)) {
            continue;
        } else {
            std::fprintf(stderr, "unknown option: %s\n", argv[i]);
            return false;
        }
    }
    // Worked out after the loop so that the order of options does not matter. The first word alone
    // decides: "qemu-arm -L /usr/arm-linux-gnueabihf" counts as qemu.
    configured.runner_is_qemu =
        !configured.runner.empty() && configured.runner[0].find("qemu") != std::string::npos;
    if (!vm_mode() && (configured.tool.empty() || configured.stack.empty())) {
        std::fprintf(stderr, "usage: %s --tool=PATH --stack=PATH [--runner=WORDS]\n", argv[0]);
        return false;
    }
    return true;
}

lines without_tail(const lines &calls)
{
    lines trimmed;
    for (const std::string &call : calls) {
        // A line without the tail is kept whole, because find then gives npos.
        trimmed.push_back(call.substr(0, call.find(" rest=")));
    }
    return trimmed;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // Plain char may be signed; without this cast a byte such as 0xf0 would give a negative
        // index into digits.
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string request_call(unsigned long number)
{
    // Room for "0x", the 16 digits of a 64-bit number and the final zero: 19 bytes.
    char request_number[24];
    std::snprintf(request_number, sizeof request_number, "0x%lx", number);
    return "ioctl request=" + std::string(request_number);
}

std::string request(const std::string &name_field, int type, unsigned long number)
{
    // Unsigned, so that the shifts are well defined for negative types: -1 gives "ffffffff (-1)",
    // and 6 gives "06000000 (6)".
    const auto bits = static_cast<unsigned>(type);
    const std::string type_bytes = {static_cast<char>(bits & 0xff), static_cast<char>((bits >> 8) & 0xff),
                                    static_cast<char>((bits >> 16) & 0xff), static_cast<char>(bits >> 24)};
    return request_call(number) + " name=" + name_field + " type=" + hex(type_bytes) + " (" +
           std::to_string(type) + ")";
}

int expected_type(const std::string &name)
{
    for (const expected_model &model : expected_models) {
        if (name == model.name) {
            return model.type;
        }
    }
    throw std::runtime_error("the table of expected models has no " + name);
}

std::string name_of_bytes(std::size_t bytes)
{
    std::string name;
    for (std::size_t i = 0; i < bytes; ++i) {
        name += static_cast<char>('a' + i % 26);
    }
    return name;
}

std::string name_too_long_text()
{
    return "Device name too long: at most " + std::to_string(expected_name_limit) + " bytes\n";
}

std::string padded(const std::string &name)
{
    // The name must not exceed 16 bytes, or the unsigned subtraction wraps round. "irda0" gives
    // 6972646130 followed by 22 zero digits.
    return hex(name + std::string(16 - name.size(), '\0'));
}

namespace {

outcome run(const invocation &how, const program_run &what)
{
    const tool_setup &s = setup();
    const std::string log = log_path();
    // Empties the shared log, so that calls from an earlier run do not show up in this outcome.
    std::ofstream(log, std::ios::trunc).flush();

    const bool qemu = s.runner_is_qemu;
    const bool other_runner = !s.runner.empty() && !qemu && what.under_runner;
    const std::string preload = preload_list(s, how, what);
    std::vector<std::string> argv;
    std::string program;
    if (qemu) {
        program = s.runner[0];
        argv = s.runner;
        // Passed through -E because LD_PRELOAD in the real environment would apply to qemu itself,
        // a host program, rather than to the program it emulates.
        if (!preload.empty()) {
            argv.emplace_back("-E");
            argv.emplace_back("LD_PRELOAD=" + preload);
        }
        argv.emplace_back("-0");
        argv.emplace_back("quorvel");
        argv.push_back(what.path);
    } else if (other_runner) {
        program = s.runner[0];
        argv = s.runner;
        argv.emplace_back("quorvel");
    } else {
        program = what.path;
        argv.emplace_back("quorvel");
    }
    argv.insert(argv.end(), how.args.begin(), how.args.end());

    // A clean environment: the C locale for the system's error texts, and only
    // what this case asks for (the emulated stack's settings among it).
    std::vector<std::string> env = {"LC_ALL=C"};
    if (other_runner) {
        // Keeps the directory with its slash: "/b/quorvel" gives "/b/". The runner looks up
        // "quorvel" there, so the executable must have that file name.
        env.push_back("PATH=" + what.path.substr(0, what.path.rfind('/') + 1));
    }
    if (!qemu && !preload.empty()) {
        env.push_back("LD_PRELOAD=" + preload);
    }
    if (how.with_stack) {
        env.push_back("IRDA_STACK_LOG=" + log);
    }
    // Appended without replacing anything: a case that repeats a name set above, as log_nowhere
    // does with IRDA_STACK_LOG, puts both entries into the environment.
    env.insert(env.end(), how.env.begin(), how.env.end());

    // These pointers refer into the strings of argv and env, which must not change from here to
    // exec. Building them before the fork keeps allocation out of the child.
    std::vector<char *> c_argv;
    for (std::string &a : argv) {
        c_argv.push_back(a.data());
    }
    c_argv.push_back(nullptr);
    std::vector<char *> c_env;
    for (std::string &e : env) {
        c_env.push_back(e.data());
    }
    c_env.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe descriptors out of the tool; a write end left open
    // there would delay the end of file the parent waits for.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, STDIN_FILENO);
        close(null_in);
        wire(STDOUT_FILENO, how.out, out_pipe[1]);
        wire(STDERR_FILENO, how.err, err_pipe[1]);
        if (!how.with_net_admin) {
            drop_net_admin();
        }
        // execvpe searches the harness's own PATH, not the one in c_env, so a runner may be given
        // as a bare name.
        execvpe(program.c_str(), c_argv.data(), c_env.data());
        _exit(127);
    }
    // The parent must give up its write ends, or the loop below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    outcome result;
    // Both pipes are drained together; reading one to its end first could block a tool that has
    // filled the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, which is how a finished stream is marked. Any event
            // leads to a read, hang-up included, so data left in the pipe is still collected
            // before read returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }

    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // A run killed by signal 11 gives 139, as a shell reports it.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);

    // Read after waitpid, when the process has ended and adds no more lines.
    std::ifstream in(log);
    std::string line;
    const std::string environ_prefix = "environ ";
    while (std::getline(in, line)) {
        if (line.rfind(environ_prefix, 0) != 0) {
            result.calls.push_back(line);
        } else if (!plumbing(line.substr(environ_prefix.size()), s)) {
            result.environment.push_back(line.substr(environ_prefix.size()));
        }
    }
    std::sort(result.environment.begin(), result.environment.end());
    return result;
}

} // namespace

outcome run_tool(const invocation &how)
{
    return run(how, {setup().tool, true, true});
}

outcome run_probe(const lines &args, const lines &env, bool with_net_admin)
{
    if (setup().probe.empty()) {
        throw std::runtime_error("no --probe=PATH given");
    }
    invocation how;
    how.args = args;
    how.env = env;
    how.with_net_admin = with_net_admin;
    // No runner other than qemu and no sanitizer runtime, but with_stack keeps its default, so the
    // stack is still preloaded.
    return run(how, {setup().probe, false, false});
}

outcome run_case(const tool_case &row)
{
    // out and err keep their default, captured; a test of closed or full streams has to call
    // run_tool directly.
    invocation how;
    how.args = row.args;
    how.env = row.env;
    how.with_stack = row.with_stack;
    how.with_net_admin = row.with_net_admin;
    return run_tool(how);
}
