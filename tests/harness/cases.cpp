// The command-line cases of quorvel: each row gives the arguments, the
// environment (the emulated stack's settings among it), and exactly what
// must come out: exit status, standard output, standard error, every call
// the stack received, and the environment the tool had.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_tool.h"
#include "vm_mode.h"

namespace {

using std::string;

const string usage_text = "Usage: quorvel <device> -d <dongle>\n\nExample: quorvel irda0 -d esi\n\n";
const string unsupported_text = "Sorry, dongle not supported yet!\n";

lines sent(const string &name, int type)
{
    return {irda_socket, request(padded(name), type)};
}

// Rows for every model, written out here rather than taken from the tool.
std::vector<tool_case> model_rows()
{
    // clang-format off
    const std::pair<const char *, int> models[] = {
        {"tekram", 0},  {"esi", 1},        {"actisys", 2},    {"actisys+", 3},
        {"girbil", 4},  {"litelink", 5},   {"airport", 6},    {"old_belkin", 7},
        {"ep7211", 8},  {"mcp2120", 9},    {"act200l", 10},   {"ma600", 11},
    };
    // clang-format on
    std::vector<tool_case> rows;
    for (const auto &[model, type] : models) {
        rows.push_back(
            {"model_" + std::to_string(type), {"irda0", "-d", model}, {}, 0, "", "", sent("irda0", type)});
    }
    return rows;
}

const string long_name(100000, 'n');
const string raw_bytes = "\xff\xfe\x80\x01irda";
const string too_long = "Device name too long: at most 15 bytes\n";

std::vector<tool_case> all_cases()
{
    // clang-format off
    std::vector<tool_case> rows = {
        // The argument count comes first, before anything is looked at.
        {"no_arguments", {}, {}, 255, usage_text, "", {}},
        {"device_alone", {"irda0"}, {}, 255, usage_text, "", {}},
        {"option_alone", {"-desi"}, {}, 255, usage_text, "", {}},
        {"empty_device_alone", {""}, {}, 255, usage_text, "", {}},

        // The main path and the forms of the option.
        {"value_attached", {"irda0", "-desi"}, {}, 0, "", "", sent("irda0", 1)},
        {"second_interface", {"irda1", "-d", "girbil"}, {"IRDA_STACK_INTERFACES=irda0,irda1"}, 0, "", "",
         sent("irda1", 4)},
        {"last_model_wins", {"irda0", "-d", "tekram", "-d", "ma600"}, {}, 0, "", "", sent("irda0", 11)},
        {"stray_name_after_model", {"irda0", "-d", "esi", "-d", "bogus"}, {}, 0, "", "", sent("irda0", 1)},
        {"options_in_front_of_device_words", {"irda0", "extra", "-d", "esi", "more"}, {}, 0, "", "",
         sent("irda0", 1)},

        // POSIXLY_CORRECT, which stops many scanners at the first word that
        // is no option, changes nothing: -d still comes after the device.
        {"posixly_correct", {"irda0", "-d", "esi"}, {"POSIXLY_CORRECT=1"}, 0, "", "", sent("irda0", 1)},
        {"posixly_correct_empty", {"irda0", "-d", "esi"}, {"POSIXLY_CORRECT="}, 0, "", "", sent("irda0", 1)},
        {"posixly_correct_among_words", {"irda0", "extra", "-d", "tekram", "more", "-d", "ma600"},
         {"POSIXLY_CORRECT=1"}, 0, "", "", sent("irda0", 11)},
        {"posixly_correct_unknown_first", {"irda0", "-d", "bogus", "-d", "esi"}, {"POSIXLY_CORRECT=1"}, 255,
         unsupported_text, "", {}},
        {"posixly_correct_double_dash", {"irda0", "-d", "esi", "--", "-d", "bogus"}, {"POSIXLY_CORRECT=1"}, 0,
         "", "", sent("irda0", 1)},
        {"posixly_correct_notes", {"irda0", "-x", "-d"}, {"POSIXLY_CORRECT=1"}, 0, "",
         "quorvel: invalid option -- 'x'\nquorvel: option requires an argument -- 'd'\n", sent("irda0", -1)},

        // The first argument is the device, even when it looks like an option.
        {"device_named_dash_d", {"-d", "esi", "irda0"}, {"IRDA_STACK_INTERFACES=-d"}, 0, "", "",
         sent("-d", 1)},
        {"device_named_dash_d_unknown", {"-d", "esi", "irda0"}, {}, 255, "", "ioctl: No such device\n",
         sent("-d", 1)},

        // Unknown model names.
        {"unknown_model", {"irda0", "-d", "bogus"}, {}, 255, unsupported_text, "", {}},
        {"unknown_model_stops_the_scan", {"irda0", "-d", "bogus", "-d", "esi"}, {}, 255, unsupported_text, "",
         {}},
        {"names_are_case_sensitive", {"irda0", "-d", "ESI"}, {}, 255, unsupported_text, "", {}},
        {"no_prefix_match", {"irda0", "-d", "act"}, {}, 255, unsupported_text, "", {}},
        {"no_longer_match", {"irda0", "-d", "actisys++"}, {}, 255, unsupported_text, "", {}},
        {"empty_model", {"irda0", "-d", ""}, {}, 255, unsupported_text, "", {}},
        {"raw_bytes_model", {"irda0", "-d", raw_bytes}, {}, 255, unsupported_text, "", {}},
        {"unknown_model_after_unknown_option", {"irda0", "-q", "-d", "bogus"}, {}, 255, unsupported_text,
         "quorvel: invalid option -- 'q'\n", {}},

        // No model selected: the request still goes out, with type -1, and
        // the kernel takes it as it takes any type (its worker then finds no
        // driver for -1, which only the kernel's log shows).
        {"no_option", {"irda0", "extra"}, {}, 0, "", "",
         {irda_socket, "ioctl request=0x89f0 name=69726461300000000000000000000000 type=ffffffff (-1)"}},
        {"missing_value", {"irda0", "-d"}, {}, 0, "", "quorvel: option requires an argument -- 'd'\n",
         sent("irda0", -1)},
        {"options_end_at_double_dash", {"irda0", "--", "-d", "esi"}, {}, 0, "", "", sent("irda0", -1)},
        {"double_dash_after_model", {"irda0", "-d", "esi", "--", "-d", "bogus"}, {}, 0, "", "",
         sent("irda0", 1)},

        // Unknown options are reported by the scanner and otherwise ignored.
        {"unknown_option_first", {"irda0", "-x", "-d", "esi"}, {}, 0, "", "quorvel: invalid option -- 'x'\n",
         sent("irda0", 1)},
        {"unknown_options_grouped", {"irda0", "-xy", "-d", "esi"}, {}, 0, "",
         "quorvel: invalid option -- 'x'\nquorvel: invalid option -- 'y'\n", sent("irda0", 1)},

        // The name field: up to 15 bytes, followed by zero bytes. The kernel
        // reads no more, so a longer name, which it would cut to another
        // interface's, is refused before anything is sent.
        {"name_of_15_bytes", {"abcdefghijklmno", "-d", "esi"}, {"IRDA_STACK_INTERFACES=abcdefghijklmno"}, 0,
         "", "", {irda_socket, request("6162636465666768696a6b6c6d6e6f00", 1)}},
        {"name_of_16_bytes", {"abcdefghijklmnop", "-d", "esi"}, {}, 255, "", too_long, {}},
        {"name_of_16_bytes_whose_prefix_exists", {"abcdefghijklmnop", "-d", "esi"},
         {"IRDA_STACK_INTERFACES=abcdefghijklmno"}, 255, "", too_long, {}},
        {"name_of_20_bytes", {"abcdefghijklmnopqrst", "-d", "esi"}, {}, 255, "", too_long, {}},
        {"name_of_100000_bytes", {long_name, "-d", "esi"}, {}, 255, "", too_long, {}},
        {"long_name_after_scanner_notes", {"irda0123456789abcdef", "-x", "-d", "esi"}, {}, 255, "",
         "quorvel: invalid option -- 'x'\n" + too_long, {}},
        {"long_name_without_model", {"irda0123456789abcdef", "extra"}, {}, 255, "", too_long, {}},
        {"long_name_unknown_model", {"irda0123456789abcdef", "-d", "bogus"}, {}, 255, unsupported_text, "", {}},
        {"long_name_alone", {"irda0123456789abcdef"}, {}, 255, usage_text, "", {}},
        {"empty_name", {"", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request("00000000000000000000000000000000", 1)}},
        {"raw_bytes_name", {raw_bytes, "-d", "ma600"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request("fffe8001697264610000000000000000", 11)}},
        // The kernel looks the name up only to its first ':' (an alias label),
        // so the request for irda0:1, sent as it is, reaches irda0.
        {"alias_label_reaches_its_interface", {"irda0:1", "-d", "esi"}, {}, 0, "", "", sent("irda0:1", 1)},

        // The kernel's answers.
        {"unknown_interface", {"irda1", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n", sent("irda1", 1)},
        {"family_without_interfaces", {"irda0", "-d", "esi"}, {"IRDA_STACK_INTERFACES="}, 255, "",
         "ioctl: No such device\n", sent("irda0", 1)},
        // lo exists, but its driver has no device-private requests.
        {"loopback_interface", {"lo", "-d", "esi"}, {}, 255, "", "ioctl: Operation not supported\n",
         sent("lo", 1)},
        {"request_refused", {"irda0", "-d", "esi"}, {"IRDA_STACK_IOCTL_ERRNO=EPERM"}, 255, "",
         "ioctl: Operation not permitted\n", sent("irda0", 1)},
        {"positive_result_is_success", {"irda0", "-d", "esi"}, {"IRDA_STACK_IOCTL_RESULT=7"}, 0, "", "",
         sent("irda0", 1)},
        {"socket_refused", {"irda0", "-d", "esi"}, {"IRDA_STACK_SOCKET_ERRNO=EACCES"}, 255, "",
         "socket: Permission denied\n", {irda_socket}},

        // Without CAP_NET_ADMIN the kernel's driver refuses the request, but
        // only once it has found the interface.
        {"caller_without_net_admin", {"irda0", "-d", "esi"}, {}, 255, "", "ioctl: Operation not permitted\n",
         sent("irda0", 1), true, false},
        {"without_net_admin_no_model", {"irda0", "extra"}, {}, 255, "", "ioctl: Operation not permitted\n",
         sent("irda0", -1), true, false},
        {"without_net_admin_unknown_interface", {"irda1", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n",
         sent("irda1", 1), true, false},
        {"without_net_admin_loopback", {"lo", "-d", "esi"}, {}, 255, "", "ioctl: Operation not supported\n",
         sent("lo", 1), true, false},

        // This host's own kernel, which has no IrDA at all.
        {"kernel_without_irda", {"irda0", "-d", "esi"}, {}, 255, "",
         "socket: Address family not supported by protocol\n", {}, false},
    };
    // clang-format on
    for (tool_case &row : model_rows()) {
        rows.push_back(row);
    }
    return rows;
}

class command_line : public ::testing::TestWithParam<tool_case> {};

// The stack logs the record's unused tail too; it must be all zero bytes.
void expect_calls(const lines &expected, const lines &actual)
{
    for (const string &call : actual) {
        const auto rest = call.find(" rest=");
        if (rest != string::npos) {
            const string tail = call.substr(rest + 6);
            EXPECT_EQ(tail.find_first_not_of('0'), string::npos) << "unused bytes sent: " << tail;
        }
    }
    EXPECT_EQ(expected, without_tail(actual));
}

TEST_P(command_line, behaves_exactly_as_specified)
{
    const tool_case &row = GetParam();
    if (vm_mode()) { // a real kernel in a VM answered instead
        expect_vm_outcome(row);
        return;
    }
    // Rows in which the stack answers need it; the others (usage, notice, this
    // host's kernel) hold for a static tool as they stand.
    if (row.with_stack && !row.calls.empty()) {
        SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    }
    const outcome result = run_case(row);

    EXPECT_EQ(row.status, result.status);
    EXPECT_EQ(row.out, result.out);
    EXPECT_EQ(row.err, result.err);
    expect_calls(row.calls, result.calls);

    // The tool has exactly the environment the row gives it, seen from inside
    // at its IrDA socket.
    lines environment;
    if (!row.calls.empty()) {
        environment = row.env;
        environment.emplace_back("LC_ALL=C");
        std::sort(environment.begin(), environment.end());
    }
    EXPECT_EQ(environment, result.environment);
}

INSTANTIATE_TEST_SUITE_P(table, command_line, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<tool_case> &row) { return row.param.name; });

} // namespace
