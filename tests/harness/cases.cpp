// The command-line cases of quorvel: each row gives the arguments, the
// environment (the emulated stack's settings among it), and exactly what
// must come out: exit status, standard output, standard error, every call
// the stack received, and the environment the tool had.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <net/if.h>
#include <linux/sockios.h>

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

// A row for every model of the tests' table: the type sent for its name.
std::vector<tool_case> model_rows()
{
    std::vector<tool_case> rows;
    for (const expected_model &model : expected_models) {
        rows.push_back({"model_" + std::to_string(model.type),
                        {"irda0", "-d", model.name},
                        {},
                        0,
                        "",
                        "",
                        sent("irda0", model.type)});
    }
    return rows;
}

// The table's limit and request are the kernel's: what it reads of a name,
// and its first device-private request.
static_assert(expected_name_limit == IFNAMSIZ - 1);
static_assert(expected_request == SIOCDEVPRIVATE);

// The models the rows below name, with the table's types.
const int esi = expected_type("esi");
const int girbil = expected_type("girbil");
const int ma600 = expected_type("ma600");

// Names at the limit, a byte past it, and well past it.
const string at_limit = name_of_bytes(expected_name_limit);
const string past_limit = name_of_bytes(expected_name_limit + 1);
const string well_past_limit = name_of_bytes(expected_name_limit + 5);
const string long_device = "irda0" + name_of_bytes(expected_name_limit);

// A row's name for a device name of BYTES bytes.
string bytes_row(std::size_t bytes)
{
    return "name_of_" + std::to_string(bytes) + "_bytes";
}

const string long_name(100000, 'n');
const string raw_bytes = "\xff\xfe\x80\x01irda";
const string too_long = name_too_long_text();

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
        {"value_attached", {"irda0", "-desi"}, {}, 0, "", "", sent("irda0", esi)},
        {"second_interface", {"irda1", "-d", "girbil"}, {"IRDA_STACK_INTERFACES=irda0,irda1"}, 0, "", "",
         sent("irda1", girbil)},
        {"last_model_wins", {"irda0", "-d", "tekram", "-d", "ma600"}, {}, 0, "", "", sent("irda0", ma600)},
        {"stray_name_after_model", {"irda0", "-d", "esi", "-d", "bogus"}, {}, 0, "", "", sent("irda0", esi)},
        {"options_in_front_of_device_words", {"irda0", "extra", "-d", "esi", "more"}, {}, 0, "", "",
         sent("irda0", esi)},

        // POSIXLY_CORRECT, which stops many scanners at the first word that
        // is no option, changes nothing: -d still comes after the device.
        {"posixly_correct", {"irda0", "-d", "esi"}, {"POSIXLY_CORRECT=1"}, 0, "", "", sent("irda0", esi)},
        {"posixly_correct_empty", {"irda0", "-d", "esi"}, {"POSIXLY_CORRECT="}, 0, "", "", sent("irda0", esi)},
        {"posixly_correct_among_words", {"irda0", "extra", "-d", "tekram", "more", "-d", "ma600"},
         {"POSIXLY_CORRECT=1"}, 0, "", "", sent("irda0", ma600)},
        {"posixly_correct_unknown_first", {"irda0", "-d", "bogus", "-d", "esi"}, {"POSIXLY_CORRECT=1"}, 255,
         unsupported_text, "", {}},
        {"posixly_correct_double_dash", {"irda0", "-d", "esi", "--", "-d", "bogus"}, {"POSIXLY_CORRECT=1"}, 0,
         "", "", sent("irda0", esi)},
        {"posixly_correct_notes", {"irda0", "-x", "-d"}, {"POSIXLY_CORRECT=1"}, 0, "",
         "quorvel: invalid option -- 'x'\nquorvel: option requires an argument -- 'd'\n", sent("irda0", -1)},

        // The first argument is the device, even when it looks like an option.
        {"device_named_dash_d", {"-d", "esi", "irda0"}, {"IRDA_STACK_INTERFACES=-d"}, 0, "", "",
         sent("-d", esi)},
        {"device_named_dash_d_unknown", {"-d", "esi", "irda0"}, {}, 255, "", "ioctl: No such device\n",
         sent("-d", esi)},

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
         {irda_socket, request_call() + " name=69726461300000000000000000000000 type=ffffffff (-1)"}},
        {"missing_value", {"irda0", "-d"}, {}, 0, "", "quorvel: option requires an argument -- 'd'\n",
         sent("irda0", -1)},
        {"options_end_at_double_dash", {"irda0", "--", "-d", "esi"}, {}, 0, "", "", sent("irda0", -1)},
        {"double_dash_after_model", {"irda0", "-d", "esi", "--", "-d", "bogus"}, {}, 0, "", "",
         sent("irda0", esi)},

        // Unknown options are reported by the scanner and otherwise ignored.
        {"unknown_option_first", {"irda0", "-x", "-d", "esi"}, {}, 0, "", "quorvel: invalid option -- 'x'\n",
         sent("irda0", esi)},
        {"unknown_options_grouped", {"irda0", "-xy", "-d", "esi"}, {}, 0, "",
         "quorvel: invalid option -- 'x'\nquorvel: invalid option -- 'y'\n", sent("irda0", esi)},

        // The name field: up to the limit, followed by zero bytes. The kernel
        // reads no more, so a longer name, which it would cut to another
        // interface's, is refused before anything is sent.
        {bytes_row(expected_name_limit), {at_limit, "-d", "esi"}, {"IRDA_STACK_INTERFACES=" + at_limit}, 0, "", "",
         {irda_socket, request(padded(at_limit), esi)}},
        {bytes_row(expected_name_limit + 1), {past_limit, "-d", "esi"}, {}, 255, "", too_long, {}},
        {bytes_row(expected_name_limit + 1) + "_whose_prefix_exists", {past_limit, "-d", "esi"},
         {"IRDA_STACK_INTERFACES=" + at_limit}, 255, "", too_long, {}},
        {bytes_row(expected_name_limit + 5), {well_past_limit, "-d", "esi"}, {}, 255, "", too_long, {}},
        {"name_of_100000_bytes", {long_name, "-d", "esi"}, {}, 255, "", too_long, {}},
        {"long_name_after_scanner_notes", {long_device, "-x", "-d", "esi"}, {}, 255, "",
         "quorvel: invalid option -- 'x'\n" + too_long, {}},
        {"long_name_without_model", {long_device, "extra"}, {}, 255, "", too_long, {}},
        {"long_name_unknown_model", {long_device, "-d", "bogus"}, {}, 255, unsupported_text, "", {}},
        {"long_name_alone", {long_device}, {}, 255, usage_text, "", {}},
        {"empty_name", {"", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request("00000000000000000000000000000000", esi)}},
        {"raw_bytes_name", {raw_bytes, "-d", "ma600"}, {}, 255, "", "ioctl: No such device\n",
         {irda_socket, request("fffe8001697264610000000000000000", ma600)}},
        // The kernel looks the name up only to its first ':' (an alias label),
        // so the request for irda0:1, sent as it is, reaches irda0.
        {"alias_label_reaches_its_interface", {"irda0:1", "-d", "esi"}, {}, 0, "", "", sent("irda0:1", esi)},

        // The kernel's answers.
        {"unknown_interface", {"irda1", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n", sent("irda1", esi)},
        {"family_without_interfaces", {"irda0", "-d", "esi"}, {"IRDA_STACK_INTERFACES="}, 255, "",
         "ioctl: No such device\n", sent("irda0", esi)},
        // lo exists, but its driver has no device-private requests.
        {"loopback_interface", {"lo", "-d", "esi"}, {}, 255, "", "ioctl: Operation not supported\n",
         sent("lo", esi)},
        {"request_refused", {"irda0", "-d", "esi"}, {"IRDA_STACK_IOCTL_ERRNO=EPERM"}, 255, "",
         "ioctl: Operation not permitted\n", sent("irda0", esi)},
        {"positive_result_is_success", {"irda0", "-d", "esi"}, {"IRDA_STACK_IOCTL_RESULT=7"}, 0, "", "",
         sent("irda0", esi)},
        {"socket_refused", {"irda0", "-d", "esi"}, {"IRDA_STACK_SOCKET_ERRNO=EACCES"}, 255, "",
         "socket: Permission denied\n", {irda_socket}},

        // Without CAP_NET_ADMIN the kernel's driver refuses the request, but
        // only once it has found the interface.
        {"caller_without_net_admin", {"irda0", "-d", "esi"}, {}, 255, "", "ioctl: Operation not permitted\n",
         sent("irda0", esi), true, false},
        {"without_net_admin_no_model", {"irda0", "extra"}, {}, 255, "", "ioctl: Operation not permitted\n",
         sent("irda0", -1), true, false},
        {"without_net_admin_unknown_interface", {"irda1", "-d", "esi"}, {}, 255, "", "ioctl: No such device\n",
         sent("irda1", esi), true, false},
        {"without_net_admin_loopback", {"lo", "-d", "esi"}, {}, 255, "", "ioctl: Operation not supported\n",
         sent("lo", esi), true, false},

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
