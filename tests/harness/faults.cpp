// Faults around the tool: every errno the kernel may give for the socket or
// the request, positive request results, and standard streams that are
// closed or full on every path (a refused long name, a run without
// CAP_NET_ADMIN and one with POSIXLY_CORRECT among them).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using std::string;
// The request for "irda0 -d esi", with the type the tests' table gives esi.
const string esi_request = request(padded("irda0"), expected_type("esi"));

// The kernel refuses with an errno set through SETTING: the failing call's
// name and the C library's text for it on standard error, and status 255.
void expect_refusal(const string &setting, const string &call, int error, const lines &calls)
{
    const outcome result = run_tool({{"irda0", "-d", "esi"}, {setting + "=" + std::to_string(error)}});
    EXPECT_EQ(255, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(call + ": " + string(std::strerror(error)) + "\n", result.err);
    EXPECT_EQ(calls, without_tail(result.calls));
}

class socket_errno : public ::testing::TestWithParam<int> {};

TEST_P(socket_errno, is_reported_with_the_system_text)
{
    SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    expect_refusal("IRDA_STACK_SOCKET_ERRNO", "socket", GetParam(), {irda_socket});
}

INSTANTIATE_TEST_SUITE_P(kernel, socket_errno,
                         ::testing::Values(EAFNOSUPPORT, EPROTONOSUPPORT, ESOCKTNOSUPPORT, EACCES, EPERM,
                                           EMFILE, ENFILE, ENOMEM, ENOBUFS, EINVAL));

class request_errno : public ::testing::TestWithParam<int> {};

TEST_P(request_errno, is_reported_with_the_system_text)
{
    SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    expect_refusal("IRDA_STACK_IOCTL_ERRNO", "ioctl", GetParam(), {irda_socket, esi_request});
}

INSTANTIATE_TEST_SUITE_P(kernel, request_errno,
                         ::testing::Values(EPERM, EACCES, ENODEV, ENXIO, EINVAL, EBUSY, EIO, EFAULT, ENOTTY,
                                           EOPNOTSUPP, ENOMEM, EAGAIN, EINTR, ETIMEDOUT, ENETDOWN));

class request_result : public ::testing::TestWithParam<int> {};

TEST_P(request_result, counts_as_success)
{
    SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    const outcome result =
        run_tool({{"irda0", "-d", "esi"}, {"IRDA_STACK_IOCTL_RESULT=" + std::to_string(GetParam())}});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ((lines{irda_socket, esi_request}), without_tail(result.calls));
}

INSTANTIATE_TEST_SUITE_P(kernel, request_result, ::testing::Values(0, 1, 7, 2147483647));

// The paths through the tool, and what each writes with both streams captured.
// clang-format off
const tool_case paths[] = {
    {"usage", {}, {}, 255, "Usage: quorvel <device> -d <dongle>\n\nExample: quorvel irda0 -d esi\n\n", "", {}},
    {"unsupported", {"irda0", "-d", "bogus"}, {}, 255, "Sorry, dongle not supported yet!\n", "", {}},
    {"accepted", {"irda0", "-d", "esi"}, {}, 0, "", "", {irda_socket, esi_request}},
    {"scanner_note", {"irda0", "-x", "-d", "esi"}, {}, 0, "", "quorvel: invalid option -- 'x'\n",
     {irda_socket, esi_request}},
    {"socket_refused", {"irda0", "-d", "esi"}, {"IRDA_STACK_SOCKET_ERRNO=EACCES"}, 255, "",
     "socket: Permission denied\n", {irda_socket}},
    {"request_refused", {"irda0", "-d", "esi"}, {"IRDA_STACK_IOCTL_ERRNO=ENODEV"}, 255, "",
     "ioctl: No such device\n", {irda_socket, esi_request}},
    {"without_net_admin", {"irda0", "-d", "esi"}, {}, 255, "", "ioctl: Operation not permitted\n",
     {irda_socket, esi_request}, true, false},
    {"name_too_long", {"irda0" + name_of_bytes(expected_name_limit), "-d", "esi"}, {}, 255, "",
     name_too_long_text(), {}},
    {"posixly_correct", {"irda0", "extra", "-x", "-d", "esi"}, {"POSIXLY_CORRECT="}, 0, "",
     "quorvel: invalid option -- 'x'\n", {irda_socket, esi_request}},
};
// clang-format on

const char *mode_name(stream_mode mode)
{
    switch (mode) {
    case stream_mode::captured:
        return "captured";
    case stream_mode::closed:
        return "closed";
    case stream_mode::full:
        return "full";
    }
    return "?";
}

class standard_streams : public ::testing::TestWithParam<tool_case> {};

// With a standard stream closed or full, the tool neither crashes nor hangs,
// ends with the same status, writes what it can to the other stream, and
// never lets a message land in its socket (which may take descriptor 1 or 2).
// A path that reaches the stack is reported skipped for a static tool.
TEST_P(standard_streams, closed_or_full_change_nothing_else)
{
    const tool_case &p = GetParam();
    if (!p.calls.empty()) {
        SKIP_UNLESS_STACK_CAN_BE_PRELOADED();
    }
    const stream_mode modes[] = {stream_mode::captured, stream_mode::closed, stream_mode::full};
    for (const stream_mode out : modes) {
        for (const stream_mode err : modes) {
            if (out == stream_mode::captured && err == stream_mode::captured) {
                continue;
            }
            SCOPED_TRACE(p.name + ", stdout " + mode_name(out) + ", stderr " + mode_name(err));
            invocation how{p.args, p.env};
            how.with_net_admin = p.with_net_admin;
            how.out = out;
            how.err = err;
            const outcome result = run_tool(how);
            EXPECT_EQ(p.status, result.status);
            EXPECT_EQ(out == stream_mode::captured ? p.out : "", result.out);
            EXPECT_EQ(err == stream_mode::captured ? p.err : "", result.err);
            EXPECT_EQ(p.calls, without_tail(result.calls));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(paths, standard_streams, ::testing::ValuesIn(paths),
                         [](const ::testing::TestParamInfo<tool_case> &path) { return path.param.name; });

} // namespace
