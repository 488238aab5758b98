// The emulated IrDA stack's own answers, beside the case table: how it looks
// up the names the tool can send (labels, lo), that it refuses with one errno
// every call of family 23 it does not emulate, and that it stops a run whose
// settings it cannot parse, so that no test passes with a fault that was
// never injected. The calls the tool never makes come from stack-probe,
// built for the target like the tool.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "run_tool.h"

namespace {

using std::string;

const int esi = expected_type("esi");

string said(const string &interface, const string &what)
{
    return "[emulated IrDA] " + interface + ": " + what + "\n";
}

// An accepted type without a driver: the call succeeds, the worker fails later.
string without_driver(const string &interface, int type)
{
    const string number = std::to_string(type);
    return said(interface, "dongle type " + number) +
           said(interface, "then sirdev_config_fsm - error: -19 (no driver irda-dongle-" + number +
                               "); the dongle held before is released");
}

struct name_case {
    string name;
    string device; // the tool's first argument, run with -d esi
    lines env;
    bool with_net_admin;
    int status;
    string err; // the stack's verbose note, then the tool's report
};

void PrintTo(const name_case &row, std::ostream *os)
{
    *os << row.name;
}

class looked_up_name : public ::testing::TestWithParam<name_case> {};

// The kernel looks the name up only to its first ':' (an alias label) and
// answers lo, which always exists, EOPNOTSUPP before it asks for any
// capability; the verbose note names the interface the lookup reached.
TEST_P(looked_up_name, is_cut_where_the_kernel_cuts_it)
{
    SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    const name_case &row = GetParam();
    lines env = row.env;
    env.emplace_back("IRDA_STACK_VERBOSE=1");
    invocation how{{row.device, "-d", "esi"}, env};
    how.with_net_admin = row.with_net_admin;
    const outcome result = run_tool(how);
    EXPECT_EQ(row.status, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(row.err, result.err);
    EXPECT_EQ((lines{irda_socket, request(padded(row.device), esi)}), without_tail(result.calls));
}

const string esi_note = "dongle type " + std::to_string(esi) + " (esi)";
const string lo_refused = said("lo", esi_note + " refused: EOPNOTSUPP") + "ioctl: Operation not supported\n";
const string unknown = " refused: ENODEV";
const string no_such_device = "ioctl: No such device\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(stack, looked_up_name, ::testing::Values(
    name_case{"label_with_more_colons", "irda0::x:", {}, true, 0, said("irda0", esi_note)},
    name_case{"label_without_net_admin", "irda0:1", {}, false, 255,
              said("irda0", esi_note + " refused: EPERM") + "ioctl: Operation not permitted\n"},
    name_case{"label_of_unknown_interface", "irda1:0", {}, true, 255, said("irda1", esi_note + unknown) + no_such_device},
    name_case{"label_alone", ":irda0", {}, true, 255, said("", esi_note + unknown) + no_such_device},
    name_case{"lo_label", "lo:0", {}, true, 255, lo_refused},
    name_case{"lo_without_irda_interfaces", "lo", {"IRDA_STACK_INTERFACES="}, true, 255, lo_refused}),
    [](const ::testing::TestParamInfo<name_case> &row) { return row.param.name; });
// clang-format on

struct probe_case {
    string name;
    int type;
    int protocol;
    unsigned long number; // the request
    string answer;        // what stack-probe prints
};

void PrintTo(const probe_case &row, std::ostream *os)
{
    *os << row.name;
}

class not_emulated : public ::testing::TestWithParam<probe_case> {};

// Another socket of family 23, or another request on the stack's socket, is
// refused with EOPNOTSUPP and goes no further (this host's kernel would say
// EAFNOSUPPORT); the tool's own calls, the first row, are answered.
TEST_P(not_emulated, is_refused_with_one_errno)
{
    const probe_case &row = GetParam();
    char number[24];
    std::snprintf(number, sizeof number, "0x%lx", row.number);
    const outcome result = run_probe({std::to_string(row.type), std::to_string(row.protocol), number});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(row.answer + "\n", result.out);
    EXPECT_EQ("", result.err);
    lines calls = {"socket family=23 type=" + std::to_string(row.type) +
                   " protocol=" + std::to_string(row.protocol)};
    if (row.answer.rfind("socket ok", 0) == 0) {
        calls.push_back(row.number == expected_request ? request(padded("irda0"), esi)
                                                       : request_call(row.number));
    }
    EXPECT_EQ(calls, without_tail(result.calls));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(stack, not_emulated, ::testing::Values(
    probe_case{"the_tools_calls", SOCK_STREAM, 0, expected_request, "socket ok, ok 0"},
    probe_case{"datagram_socket", SOCK_DGRAM, 0, expected_request, "EOPNOTSUPP"},
    probe_case{"seqpacket_socket", SOCK_SEQPACKET, 0, expected_request, "EOPNOTSUPP"},
    probe_case{"stream_socket_with_a_flag", SOCK_STREAM | SOCK_CLOEXEC, 0, expected_request, "EOPNOTSUPP"},
    probe_case{"stream_socket_of_protocol_1", SOCK_STREAM, 1, expected_request, "EOPNOTSUPP"},
    probe_case{"next_private_request", SOCK_STREAM, 0, expected_request + 1, "socket ok, EOPNOTSUPP"},
    probe_case{"last_private_request", SOCK_STREAM, 0, expected_request + 15, "socket ok, EOPNOTSUPP"},
    probe_case{"interface_flags_request", SOCK_STREAM, 0, 0x8913, "socket ok, EOPNOTSUPP"}),
    [](const ::testing::TestParamInfo<probe_case> &row) { return row.param.name; });
// clang-format on

const string at_limit = name_of_bytes(expected_name_limit);
const string past_limit = name_of_bytes(expected_name_limit + 1);

struct setting_case {
    string name;
    string setting;
    string reason;
};

void PrintTo(const setting_case &row, std::ostream *os)
{
    *os << row.name;
}

class stack_setting : public ::testing::TestWithParam<setting_case> {};

// A setting the stack cannot parse ends the run at load, before the tool
// does anything, with one line that names it.
TEST_P(stack_setting, that_cannot_be_parsed_stops_the_run)
{
    SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    const setting_case &row = GetParam();
    const outcome result = run_tool({{"irda0", "-d", "esi"}, {row.setting}});
    EXPECT_EQ(stack_setting_refused, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("emulated IrDA stack: " + row.setting + ": " + row.reason + "\n", result.err);
    EXPECT_EQ(lines{}, result.calls);
}

const string not_errno = "not an errno (a number from 1 to 4095 or a name such as EPERM)";
const string not_list = "not a comma-separated list of interface names (1 to " +
                        std::to_string(expected_name_limit) + " bytes, no '/', ':' or blanks)";
const string not_result = "not a decimal number from 0 to 2147483647";

// clang-format off
INSTANTIATE_TEST_SUITE_P(stack, stack_setting, ::testing::Values(
    setting_case{"misspelt_errno", "IRDA_STACK_IOCTL_ERRNO=EPREM", not_errno},
    setting_case{"empty_errno", "IRDA_STACK_IOCTL_ERRNO=", not_errno},
    setting_case{"errno_0", "IRDA_STACK_IOCTL_ERRNO=0", not_errno},
    setting_case{"errno_too_big", "IRDA_STACK_SOCKET_ERRNO=4096", not_errno},
    setting_case{"errno_in_lower_case", "IRDA_STACK_SOCKET_ERRNO=eacces", not_errno},
    setting_case{"empty_interface", "IRDA_STACK_INTERFACES=irda0,,irda1", not_list},
    setting_case{"trailing_comma", "IRDA_STACK_INTERFACES=irda0,", not_list},
    setting_case{"blank_separated", "IRDA_STACK_INTERFACES=irda0 irda1", not_list},
    setting_case{"interface_of_" + std::to_string(expected_name_limit + 1) + "_bytes",
                 "IRDA_STACK_INTERFACES=" + past_limit, not_list},
    setting_case{"interface_with_slash", "IRDA_STACK_INTERFACES=irda/0", not_list},
    setting_case{"loopback_listed", "IRDA_STACK_INTERFACES=irda0,lo",
                 "lo is always there, and it is no IrDA interface"},
    setting_case{"result_in_words", "IRDA_STACK_IOCTL_RESULT=seven", not_result},
    setting_case{"result_negative", "IRDA_STACK_IOCTL_RESULT=-1", not_result},
    setting_case{"result_with_suffix", "IRDA_STACK_IOCTL_RESULT=7x", not_result},
    setting_case{"result_too_big", "IRDA_STACK_IOCTL_RESULT=2147483648", not_result},
    setting_case{"empty_result", "IRDA_STACK_IOCTL_RESULT=", not_result},
    setting_case{"verbose_yes", "IRDA_STACK_VERBOSE=yes", "not 0 or 1"},
    setting_case{"log_nowhere", "IRDA_STACK_LOG=/nonexistent/quorvel/log", "cannot open this file for appending"},
    setting_case{"unknown_setting", "IRDA_STACK_IOCTL_ERRNOS=EPERM",
                 "unknown setting (known: IRDA_STACK_INTERFACES, IRDA_STACK_SOCKET_ERRNO, "
                 "IRDA_STACK_IOCTL_ERRNO, IRDA_STACK_IOCTL_RESULT, IRDA_STACK_LOG, IRDA_STACK_VERBOSE)"}),
    [](const ::testing::TestParamInfo<setting_case> &row) { return row.param.name; });
// clang-format on

// The settings it does take, each with the answer it must give, to the tool
// run with -d esi.
TEST(stack_setting, accepted_forms_take_effect)
{
    SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    struct accepted {
        string setting;
        int status;
        string err;
    };
    const accepted forms[] = {
        {"IRDA_STACK_INTERFACES=", 255, "ioctl: No such device\n"},
        {"IRDA_STACK_INTERFACES=irda1,irda0", 0, ""},
        {"IRDA_STACK_IOCTL_ERRNO=5", 255, "ioctl: Input/output error\n"},
        {"IRDA_STACK_IOCTL_ERRNO=EBUSY", 255, "ioctl: Device or resource busy\n"},
        {"IRDA_STACK_IOCTL_RESULT=0", 0, ""},
        {"IRDA_STACK_VERBOSE=0", 0, ""},
        {"IRDA_STACK_VERBOSE=1", 0, said("irda0", esi_note)},
    };
    for (const accepted &form : forms) {
        SCOPED_TRACE(form.setting);
        const outcome result = run_tool({{"irda0", "-d", "esi"}, {form.setting}});
        EXPECT_EQ(form.status, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_EQ(form.err, result.err);
        EXPECT_EQ((lines{irda_socket, request(padded("irda0"), esi)}), without_tail(result.calls));
    }
}

// The verbose line names the driver the stack's kernel has for each model of
// the tests' table, by the model's name, or says, after the accepted request,
// that it has none: types 6 and 8 have none in the IrDA port.
TEST(stack_setting, verbose_names_the_driver_of_every_model)
{
    SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    for (const expected_model &model : expected_models) {
        SCOPED_TRACE(model.name);
        const outcome result = run_tool({{"irda0", "-d", model.name}, {"IRDA_STACK_VERBOSE=1"}});
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(model.type == 6 || model.type == 8
                      ? without_driver("irda0", model.type)
                      : said("irda0", "dongle type " + std::to_string(model.type) + " (" + model.name + ")"),
                  result.err);
    }
    const outcome none = run_tool({{"irda0", "extra"}, {"IRDA_STACK_VERBOSE=1"}});
    EXPECT_EQ(0, none.status);
    EXPECT_EQ(without_driver("irda0", -1), none.err);
}

} // namespace
