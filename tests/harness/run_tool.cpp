// Process runner for the quorvel tests: fork, wire the standard streams as
// asked, exec the tool (or the emulator with the tool), and read back the
// streams, the exit status and the emulated stack's log.
#include "run_tool.h"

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

std::string log_path()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/quorvel-stack-log.XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) {
            throw std::runtime_error("mkstemp failed");
        }
        close(fd);
        return std::string(pattern);
    }();
    static const bool removed_at_exit = std::atexit([] { unlink(path.c_str()); }) == 0;
    (void)removed_at_exit;
    return path;
}

void wire(int target, stream_mode mode, int pipe_end)
{
    switch (mode) {
    case stream_mode::captured:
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

// Takes CAP_NET_ADMIN out of this process and out of what it may exec, as
// for a caller without network administration rights.
void drop_net_admin()
{
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_NET_ADMIN, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0);
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
        const unsigned bit = 1U << CAP_NET_ADMIN; // in the first word
        data[0].effective &= ~bit;
        data[0].permitted &= ~bit;
        data[0].inheritable &= ~bit;
        syscall(SYS_capset, &header, data);
    }
}

std::string preload_list(const tool_setup &s, const invocation &how)
{
    std::string list = s.preload_first;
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
        if (arg.rfind("--tool=", 0) == 0) {
            configured.tool = arg.substr(7);
        } else if (arg.rfind("--stack=", 0) == 0) {
            configured.stack = arg.substr(8);
        } else if (arg == "--static") {
            configured.static_tool = true;
        } else if (arg.rfind("--source=", 0) == 0) {
            configured.source = arg.substr(9);
        } else if (arg.rfind("--preload-first=", 0) == 0) {
            configured.preload_first = arg.substr(16);
        } else if (arg.rfind("--runner=", 0) == 0) {
            configured.runner = words(arg.substr(9).c_str());
        } else if (vm_option(arg)) {
            continue;
        } else {
            std::fprintf(stderr, "unknown option: %s\n", argv[i]);
            return false;
        }
    }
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
        trimmed.push_back(call.substr(0, call.find(" rest=")));
    }
    return trimmed;
}

outcome run_tool(const invocation &how)
{
    const tool_setup &s = setup();
    const std::string log = log_path();
    std::ofstream(log, std::ios::trunc).flush();

    std::vector<std::string> argv;
    std::string program;
    if (s.runner.empty()) {
        program = s.tool;
        argv.emplace_back("quorvel");
    } else {
        program = s.runner[0];
        argv = s.runner;
        if (s.runner_is_qemu) {
            if (how.with_stack) {
                argv.emplace_back("-E");
                argv.emplace_back("LD_PRELOAD=" + preload_list(s, how));
            }
            argv.emplace_back("-0");
            argv.emplace_back("quorvel");
            argv.push_back(s.tool);
        } else {
            argv.emplace_back("quorvel");
        }
    }
    argv.insert(argv.end(), how.args.begin(), how.args.end());

    // A clean environment: the C locale for the system's error texts, and only
    // the settings this case gives the emulated stack.
    std::vector<std::string> env = {"LC_ALL=C"};
    if (!s.runner.empty() && !s.runner_is_qemu) {
        env.push_back("PATH=" + s.tool.substr(0, s.tool.rfind('/') + 1));
    }
    if (!s.runner_is_qemu) {
        const std::string preload = preload_list(s, how);
        if (!preload.empty()) {
            env.push_back("LD_PRELOAD=" + preload);
        }
    }
    if (how.with_stack) {
        env.push_back("IRDA_STACK_LOG=" + log);
        env.insert(env.end(), how.settings.begin(), how.settings.end());
    }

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
        execvpe(program.c_str(), c_argv.data(), c_env.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    outcome result;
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
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);

    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        result.calls.push_back(line);
    }
    return result;
}
