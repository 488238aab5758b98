// The command-line cases of quorvel: each row gives the arguments, the
// emulated stack's settings, and exactly what must come out: exit status,
// standard output, standard error, and every call the stack received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"
#include "vm_mode.h"

namespace {

using std::string;

const string usage_text = "Usage: quorvel <device> -d <dongle>\n\nExample: quorvel irda0 -d esi\n\n";
const string unsupported_text = "Sorry, dongle not supported yet!\n";

string hex(const string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The request as the stack logs it: the 16 name bytes and the 4 type bytes
// as hex in memory order (little-endian on every target), then the type.
string request(const string &name_field, int type)
{
    const auto bits = static_cast<unsigned>(type);
    const string type_bytes = {static_cast<char>(bits & 0xff), static_cast<char>((bits >> 8) & 0xff),
                               static_cast<char>((bits >> 16) & 0xff), static_cast<char>(bits >> 24)};
    return "ioctl request=0x89f0 name=" + name_field + " type=" + hex(type_bytes) + " (" +
           std::to_string(type) + ")";
}

// A short name, followed by zero bytes to the end of the 16-byte field.
string padded(const string &name)
{
    return hex(name + string(16 - name.size(), '\0'));
}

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
    static std::vector<string> names;
    names.reserve(std::size(models));
    std::vector<tool_case> rows;
    for (const auto &[model, type] : models) {
        names.push_back("model_" + std::to_string(type));
        rows.push_back({names.back().c_str(), {"irda0", "-d", model}, {}, 0, "", "", sent("irda0", type)});
    }
    return rows;
}

const string long_name(100000, 'n');
const string raw_bytes = "\xff\xfe\x80\x01irda";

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

        // No model selected: the request still goes out, with type -1.
        {"no_option", {"irda0", "extra"}, {}, 255, "", "ioctl: Invalid argument\n",
         {irda_socket, "ioctl request=0x89f0 name=69726461300000000000000000000000 type=ffffffff (-1)"}},
        {"missing_value", {"irda0", "-d"}, {}, 255, "",
         "quorvel: option requires an argument -- 'd'\nioctl: Invalid argument\n", sent("irda0", -1)},
        {"options_end_at_double_dash", {"irda0", "--", "-d", "esi"}, {}, 255, "", "ioctl: Invalid argument\n",
         sent("irda0", -1)},

        // Unknown options are reported by the scanner and otherwise ignored.
        {"unknown_option_first", {"irda0", "-x", "-d", "esi"}, {}, 0, "", "quorvel: invalid option -- 'x'\n",
         sent("irda0", 1)},
        {"unknown_options_grouped", {"irda0", "-xy", "-d", "esi"}, {}, 0, "",
         "quorvel: invalid option -- 'x'\nquorvel: invalid option -- 'y'\n", sent("irda0", 1)},

        // The name field: strncpy semantics with a limit of 16.
        {"name_of_15_bytes", {"abcdefghijklmno", "-d", "esi"}, {"IRDA_STACK_INTERFACES=abcdefghijklmno"}, 0,
         "", "", {irda_socket, request("6162636465666768696a6b6c6d6e6f00", 1)}},
        {"name_of_16_bytes", {"abcdefghijklmnop", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request("6162636465666768696a6b6c6d6e6f70", 1)}},
        {"name_of_20_bytes", {"abcdefghijklmnopqrst", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request("6162636465666768696a6b6c6d6e6f70", 1)}},
        {"name_of_100000_bytes", {long_name, "-d", "esi"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request(hex(long_name.substr(0, 16)), 1)}},
        {"empty_name", {"", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request("00000000000000000000000000000000", 1)}},
        {"raw_bytes_name", {raw_bytes, "-d", "ma600"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request("fffe8001697264610000000000000000", 11)}},

        // The kernel's answers.
        {"unknown_interface", {"irda1", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n", sent("irda1", 1)},
        {"request_refused", {"irda0", "-d", "esi"}, {"IRDA_STACK_IOCTL_ERRNO=EPERM"}, 255, "",
         "ioctl: Operation not permitted\n", sent("irda0", 1)},
        {"positive_result_is_success", {"irda0", "-d", "esi"}, {"IRDA_STACK_IOCTL_RESULT=7"}, 0, "", "",
         sent("irda0", 1)},
        {"socket_refused", {"irda0", "-d", "esi"}, {"IRDA_STACK_SOCKET_ERRNO=EACCES"}, 255, "",
         "socket: Permission denied\n", {irda_socket}},

        {"caller_without_net_admin", {"irda0", "-d", "esi"}, {}, 255, "", "ioctl: Operation not permitted\n",
         sent("irda0", 1), true, false},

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

// Rows print as their name in gtest's messages.
void PrintTo(const tool_case &row, std::ostream *os)
{
    *os << row.name;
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
    invocation how;
    how.args = row.args;
    how.settings = row.settings;
    how.with_stack = row.with_stack;
    how.with_net_admin = row.with_net_admin;
    const outcome result = run_tool(how);

    EXPECT_EQ(row.status, result.status);
    EXPECT_EQ(row.out, result.out);
    EXPECT_EQ(row.err, result.err);
    expect_calls(row.calls, result.calls);
}

INSTANTIATE_TEST_SUITE_P(table, command_line, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<tool_case> &row) {
                             return string(row.param.name);
                         });

} // namespace
