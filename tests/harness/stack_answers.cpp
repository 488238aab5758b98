// The emulated IrDA stack against the kernel it stands in for: which sockets
// of family 23 it gives and refuses, how it answers a request whose record
// cannot be read, how it answers any name and any dongle type (also those the
// tool never sends), and that it stops a run whose settings it cannot parse,
// so that no test passes with a fault that was never injected. The raw calls
// come from stack-probe, built for the target like the tool.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using std::string;

// stack-probe's request: irda0, dongle type 1 (which the stack's kernel has a
// driver for, esi).
const string probe_request = request_call() + " name=69726461300000000000000000000000 type=01000000 (1)";

struct socket_case {
    string name;
    string type;
    string protocol;
    string answer; // what stack-probe prints
};

void PrintTo(const socket_case &row, std::ostream *os)
{
    *os << row.name;
}

class irda_socket_kind : public ::testing::TestWithParam<socket_case> {};

// The family takes the socket flags the kernel lets through socket() and
// answers the request on such a socket; other types and protocols it refuses
// with the family's errno, without passing them to this host's kernel.
TEST_P(irda_socket_kind, is_given_or_refused_as_the_kernel_does)
{
    const socket_case &row = GetParam();
    const outcome result = run_probe({"socket", row.type, row.protocol});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(row.answer + "\n", result.out);
    EXPECT_EQ("", result.err);
    ASSERT_FALSE(result.calls.empty());
    EXPECT_EQ(0U, result.calls[0].rfind("socket family=23 ", 0)) << result.calls[0];
    const bool given = row.answer.rfind("ok", 0) == 0;
    ASSERT_EQ(given ? 2U : 1U, result.calls.size());
    if (given) {
        EXPECT_EQ(probe_request, without_tail(result.calls)[1]);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(stack, irda_socket_kind, ::testing::Values(
    socket_case{"stream", "stream", "0", "ok cloexec=0 nonblock=0 request=0"},
    socket_case{"stream_cloexec", "stream|cloexec", "0", "ok cloexec=1 nonblock=0 request=0"},
    socket_case{"stream_nonblock", "stream|nonblock", "0", "ok cloexec=0 nonblock=1 request=0"},
    socket_case{"stream_both_flags", "stream|cloexec|nonblock", "0", "ok cloexec=1 nonblock=1 request=0"},
    socket_case{"stream_other_protocol", "stream", "1", "EPROTONOSUPPORT"},
    socket_case{"stream_negative_protocol", "stream", "-1", "EPROTONOSUPPORT"},
    socket_case{"raw", "raw", "0", "ESOCKTNOSUPPORT"},
    socket_case{"rdm", "rdm", "0", "ESOCKTNOSUPPORT"},
    socket_case{"packet", "packet", "0", "ESOCKTNOSUPPORT"},
    socket_case{"type_0", "0", "0", "EINVAL"},
    socket_case{"type_beyond_the_last", "11", "0", "EINVAL"},
    socket_case{"unknown_flag", "stream|0x100", "0", "EINVAL"}),
    [](const ::testing::TestParamInfo<socket_case> &row) { return row.param.name; });
// clang-format on

struct record_case {
    string place;
    string answer;
    string call; // as logged
};

void PrintTo(const record_case &row, std::ostream *os)
{
    *os << row.place;
}

class request_record : public ::testing::TestWithParam<record_case> {};

// The kernel copies the whole record from the caller first: one it cannot
// read gets EFAULT, not a crash of the caller and not ENOTTY; and after an
// answer of 0 it writes the record back: one it cannot write gets EFAULT too.
TEST_P(request_record, is_read_as_the_kernel_reads_it)
{
    const record_case &row = GetParam();
    const outcome result = run_probe({"record", row.place});
    EXPECT_EQ(0, result.status) << "the probe did not survive its request";
    EXPECT_EQ(row.answer + "\n", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ((lines{irda_socket, row.call}), without_tail(result.calls));
}

const string unreadable = request_call() + " record=unreadable";

// clang-format off
INSTANTIATE_TEST_SUITE_P(stack, request_record, ::testing::Values(
    record_case{"valid", "ok 0", probe_request},
    // The record is written back after the driver has taken the request.
    record_case{"readonly", "EFAULT", probe_request},
    record_case{"page_end", "ok 0", probe_request},
    record_case{"null", "EFAULT", unreadable},
    record_case{"unmapped", "EFAULT", unreadable},
    record_case{"no_access", "EFAULT", unreadable},
    record_case{"straddling", "EFAULT", unreadable}),
    [](const ::testing::TestParamInfo<record_case> &row) { return row.param.place; });
// clang-format on

struct request_case {
    string name;
    string interface; // the record's name field: its first 16 bytes
    int type;         // the number at offset 16, the dongle type
    lines env;
    bool with_net_admin;
    string answer; // stack-probe's: "ok 0" or the errno's name
    string back;   // the name field after the call, a zero byte as '.' (the rest: zero bytes)
    string note;   // what the stack says with IRDA_STACK_VERBOSE=1
    unsigned long number = expected_request; // the request: the dongle type, or another device-private one
    std::optional<int> value_back{};         // the number at offset 16 after the call, when not the type sent
};

void PrintTo(const request_case &row, std::ostream *os)
{
    *os << row.name;
}

class private_request : public ::testing::TestWithParam<request_case> {};

// The kernel with the IrDA port's SIR layer: the name is cut to the limit and
// at its first ':' and looked up (ENODEV; EOPNOTSUPP for lo, whose driver has
// no such request); then the SIR driver checks CAP_NET_ADMIN (EPERM) where
// the request changes the device. Any dongle type is then queued and answered
// 0: its driver is looked for afterwards, by the worker, so a type without
// one is no error of the call. After an answer of 0 the kernel's copy of the
// record, its name ended where it was cut, is written back to the caller.
TEST_P(private_request, is_answered_as_the_kernel_answers_it)
{
    const request_case &row = GetParam();
    lines env = row.env;
    env.emplace_back("IRDA_STACK_VERBOSE=1");
    char number[16];
    std::snprintf(number, sizeof number, "0x%lx", row.number);
    const outcome result =
        run_probe({"request", row.interface, std::to_string(row.type), number}, env, row.with_net_admin);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(row.answer + " name=" + row.back + string(16 - row.back.size(), '.') +
                  " value=" + std::to_string(row.value_back.value_or(row.type)) + "\n",
              result.out);
    EXPECT_EQ(row.note, result.err);
    EXPECT_EQ((lines{irda_socket, request(padded(row.interface), row.type, row.number)}),
              without_tail(result.calls));
}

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

const string esi_on_irda0 = said("irda0", "dongle type 1 (esi)");
const string lo_refused = said("lo", "dongle type 1 (esi) refused: EOPNOTSUPP");
const lines no_interface = {"IRDA_STACK_INTERFACES="};

// Names at the limit of what the kernel reads of a name and a byte past it.
const string at_limit = name_of_bytes(expected_name_limit);
const string past_limit = name_of_bytes(expected_name_limit + 1);

// clang-format off
INSTANTIATE_TEST_SUITE_P(stack, private_request, ::testing::Values(
    // Any type is taken; only the verbose note tells a type with a driver.
    request_case{"type_minus_1", "irda0", -1, {}, true, "ok 0", "irda0", without_driver("irda0", -1)},
    request_case{"type_6_airport", "irda0", 6, {}, true, "ok 0", "irda0", without_driver("irda0", 6)},
    request_case{"type_8_ep7211", "irda0", 8, {}, true, "ok 0", "irda0", without_driver("irda0", 8)},
    request_case{"type_12_toim3232", "irda0", 12, {}, true, "ok 0", "irda0",
                 said("irda0", "dongle type 12 (toim3232)")},
    request_case{"type_13", "irda0", 13, {}, true, "ok 0", "irda0", without_driver("irda0", 13)},
    request_case{"type_int_max", "irda0", INT_MAX, {}, true, "ok 0", "irda0", without_driver("irda0", INT_MAX)},
    request_case{"type_int_min", "irda0", INT_MIN, {}, true, "ok 0", "irda0", without_driver("irda0", INT_MIN)},
    request_case{"type_12_without_net_admin", "irda0", 12, {}, false, "EPERM", "irda0",
                 said("irda0", "dongle type 12 (toim3232) refused: EPERM")},

    // lo exists, always, and its driver takes no device-private request.
    request_case{"lo", "lo", 1, {}, true, "EOPNOTSUPP", "lo", lo_refused},
    request_case{"lo_without_net_admin", "lo", 1, {}, false, "EOPNOTSUPP", "lo", lo_refused},
    request_case{"lo_without_irda_interfaces", "lo", 1, no_interface, true, "EOPNOTSUPP", "lo", lo_refused},
    request_case{"lo_label", "lo:0", 1, {}, true, "EOPNOTSUPP", "lo:0", lo_refused},

    // The name up to its first ':' is the interface; the limit at most. The
    // name written back ends there.
    request_case{"label", "irda0:1", 1, {}, true, "ok 0", "irda0.1", esi_on_irda0},
    request_case{"label_with_more_colons", "irda0::x:", 1, {}, true, "ok 0", "irda0.:x:", esi_on_irda0},
    request_case{"label_without_net_admin", "irda0:1", 1, {}, false, "EPERM", "irda0:1",
                 said("irda0", "dongle type 1 (esi) refused: EPERM")},
    request_case{"label_of_unknown_interface", "irda1:0", 1, {}, true, "ENODEV", "irda1:0",
                 said("irda1", "dongle type 1 (esi) refused: ENODEV")},
    request_case{"label_alone", ":irda0", 1, {}, true, "ENODEV", ":irda0",
                 said("", "dongle type 1 (esi) refused: ENODEV")},
    request_case{"name_of_" + std::to_string(past_limit.size()) + "_bytes", past_limit, 1,
                 {"IRDA_STACK_INTERFACES=" + at_limit}, true, "ok 0", at_limit,
                 said(at_limit, "dongle type 1 (esi)")},
    request_case{"colon_after_" + std::to_string(at_limit.size()) + "_bytes", at_limit + ":", 1,
                 {"IRDA_STACK_INTERFACES=" + at_limit}, true, "ok 0", at_limit,
                 said(at_limit, "dongle type 1 (esi)")},

    // A positive answer, which the kernel does not take for success, writes nothing back.
    request_case{"positive_result", "irda0:1", 1, {"IRDA_STACK_IOCTL_RESULT=7"}, true, "ok 7", "irda0:1",
                 esi_on_irda0},

    // Unknown interfaces, whoever asks.
    request_case{"unknown_without_net_admin", "irda1", 1, {}, false, "ENODEV", "irda1",
                 said("irda1", "dongle type 1 (esi) refused: ENODEV")},
    request_case{"no_interface_at_all", "irda0", 1, no_interface, true, "ENODEV", "irda0",
                 said("irda0", "dongle type 1 (esi) refused: ENODEV")},

    // The other device-private requests reach the same driver (sirdev_ioctl).
    request_case{"get_dongle", "irda0", 7, {}, true, "EOPNOTSUPP", "irda0",
                 said("irda0", "private request 0x89f1 refused: EOPNOTSUPP"), 0x89F1},
    request_case{"set_bandwidth", "irda0", 9600, {}, true, "ok 0", "irda0", said("irda0", "private request 0x89f2"),
                 0x89F2},
    request_case{"set_bandwidth_without_net_admin", "irda0", 9600, {}, false, "EPERM", "irda0",
                 said("irda0", "private request 0x89f2 refused: EPERM"), 0x89F2},
    request_case{"set_media_busy", "irda0:1", 1, {}, true, "ok 0", "irda0.1", said("irda0", "private request 0x89f3"),
                 0x89F3},
    request_case{"get_receiving", "irda0", 7, {}, true, "ok 0", "irda0", said("irda0", "private request 0x89f5"),
                 0x89F5, 0},
    request_case{"get_receiving_without_net_admin", "irda0", 7, {}, false, "ok 0", "irda0",
                 said("irda0", "private request 0x89f5"), 0x89F5, 0},
    request_case{"set_mode", "irda0", 1, {}, true, "EOPNOTSUPP", "irda0",
                 said("irda0", "private request 0x89f6 refused: EOPNOTSUPP"), 0x89F6},
    request_case{"set_dtr_rts_without_net_admin", "irda0", 3, {}, false, "EPERM", "irda0",
                 said("irda0", "private request 0x89f8 refused: EPERM"), 0x89F8},
    request_case{"get_qos", "irda0", 0, {}, true, "EOPNOTSUPP", "irda0",
                 said("irda0", "private request 0x89f9 refused: EOPNOTSUPP"), 0x89F9},
    request_case{"last_private_request", "irda0", 0, {}, false, "EOPNOTSUPP", "irda0",
                 said("irda0", "private request 0x89ff refused: EOPNOTSUPP"), 0x89FF},
    request_case{"get_receiving_on_lo", "lo", 7, {}, true, "EOPNOTSUPP", "lo",
                 said("lo", "private request 0x89f5 refused: EOPNOTSUPP"), 0x89F5},
    request_case{"get_dongle_of_unknown_interface", "irda1", 7, {}, true, "ENODEV", "irda1",
                 said("irda1", "private request 0x89f1 refused: ENODEV"), 0x89F1}),
    [](const ::testing::TestParamInfo<request_case> &row) { return row.param.name; });
// clang-format on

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
    const int esi = expected_type("esi");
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
        {"IRDA_STACK_VERBOSE=1", 0, said("irda0", "dongle type " + std::to_string(esi) + " (esi)")},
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
