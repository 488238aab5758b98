// Runs the quorvel executable as a separate process, optionally under an
// emulator and with the emulated IrDA stack preloaded, and collects what it did.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "expected_table.h" // generated from tests/expected/table

enum class stream_mode {
    captured, // a pipe read by the harness
    closed,   // the descriptor is not open at all (as with >&-)
    full,     // /dev/full: every write fails with ENOSPC
};

struct invocation {
    std::vector<std::string> args; // after the command name
    // NAME=value entries of the tool's environment, besides LC_ALL=C; the
    // emulated stack's settings (IRDA_STACK_*) among them.
    std::vector<std::string> env;
    bool with_stack = true; // false: the real kernel answers
    stream_mode out = stream_mode::captured;
    stream_mode err = stream_mode::captured;
    bool with_net_admin = true; // false: the tool runs without CAP_NET_ADMIN
};

struct outcome {
    int status = -1;                // exit status, or 128 + signal number
    std::string out;                // standard output
    std::string err;                // standard error
    std::vector<std::string> calls; // lines the emulated stack logged
    // The environment the tool had at its IrDA socket, as the stack logged
    // it, sorted, without what the harness and its runner add of their own
    // (LD_PRELOAD, IRDA_STACK_LOG; valgrind's); empty without such a socket.
    std::vector<std::string> environment;
};

// Where the tool and the stack come from, given on the harness's command line:
//   --tool=PATH    the executable under test
//   --stack=PATH   the emulated stack, a shared library
//   --runner=WORDS optional command prefix, words separated by blanks
//                  (for example: qemu-arm -L /usr/arm-linux-gnueabihf)
//   --static       the tool is statically linked: nothing can be preloaded
//                  into it, so tests that need the emulated stack are skipped
//   --built=DIR    the tool's build tree, for tests that read the documents
//                  its build makes (man/quorvel.8, completion/quorvel)
//   --preload-first=PATH  a library preloaded ahead of the stack (a
//                  sanitizer runtime, which insists on coming first)
//   --probe=PATH   the stack's own test program (stack-probe), built for the
//                  target like the tool
// With a qemu runner, the stack is passed with qemu's -E and argv[0] with -0.
// Another runner (valgrind) finds the tool as "quorvel" on PATH, so that the
// tool's argv[0] is the same in every suite.
struct tool_setup {
    std::string tool;
    std::string stack;
    std::vector<std::string> runner;
    bool runner_is_qemu = false;
    std::string preload_first;
    std::string built;
    std::string probe;
    bool static_tool = false;
};

// For tests that need the emulated stack to answer: skipped for a static tool.
#define SKIP_UNLESS_STACK_CAN_BE_PRELOADED()                                                                 \
    do {                                                                                                     \
        if (setup().static_tool) {                                                                           \
            GTEST_SKIP() << "the emulated stack cannot be preloaded into a static binary";                   \
        }                                                                                                    \
    } while (false)

const tool_setup &setup();

using lines = std::vector<std::string>;

// One run of the tool and exactly what must come of it.
struct tool_case {
    std::string name;
    lines args;
    lines env; // as in invocation
    int status;
    std::string out;
    std::string err;
    lines calls; // as the emulated stack logs them, without the record's tail
    bool with_stack = true;
    bool with_net_admin = true;
};

// gtest names a failing row by this (found through the row's type).
inline void PrintTo(const tool_case &row, std::ostream *os)
{
    *os << row.name;
}

// The socket call as the emulated stack logs it.
inline const std::string irda_socket = "socket family=23 type=1 protocol=0";

// The logged calls without the record's unused tail (" rest=..."), which a
// test checks on its own.
lines without_tail(const lines &calls);

// The bytes as lower-case hex, two digits each.
std::string hex(const std::string &bytes);

// The start of the stack's log line for a request NUMBER: "ioctl request=0x89f0".
std::string request_call(unsigned long number = expected_request);

// The request as the stack logs it: the 16 name bytes and the 4 type bytes
// as hex in memory order (little-endian on every target), then the type; the
// dongle request unless another device-private NUMBER is given.
std::string request(const std::string &name_field, int type, unsigned long number = expected_request);

// A name of up to 16 bytes, followed by zero bytes to the end of the
// 16-byte field, as hex.
std::string padded(const std::string &name);

// The dongle type the table gives the model NAME; a name it does not list
// is an error of the test itself, which throws.
int expected_type(const std::string &name);

// A name of BYTES bytes, "abcdefghijklmno..." (a byte more than the limit,
// or several, to see the limit where it is).
std::string name_of_bytes(std::size_t bytes);

// What the tool writes for a device name longer than the limit.
std::string name_too_long_text();

// Takes the options above from what gtest left of the command line; false
// when one is missing or unknown.
bool configure(int argc, char **argv);

outcome run_tool(const invocation &how);

// A row of the case table run against the emulated stack: its arguments,
// environment, stack and capability, with both streams captured.
outcome run_case(const tool_case &row);

// One run of stack-probe with ARGS, with the emulated stack and ENV, under
// the emulator if there is one (it is not the program under test, so not
// under another runner), and without CAP_NET_ADMIN if asked.
outcome run_probe(const lines &args, const lines &env = {}, bool with_net_admin = true);

// The emulated stack's status when it cannot parse one of its settings.
inline constexpr int stack_setting_refused = 86;
