// VM mode of the case table. A row becomes real kernel state: its interfaces
// are created by the test module (tests/vm/module), a row without the stack
// runs with the module unloaded, a row without CAP_NET_ADMIN runs as an
// unprivileged user. Settings that only the emulated stack can fake (injected
// errnos, a positive request result) have no counterpart, and those rows are
// skipped with that reason. The row's other variables (POSIXLY_CORRECT...)
// are for the tool itself: it gets them, after LC_ALL=C, and nothing else,
// as natively.
//
// Export layout, one folder per row:   ROW/args/000...  exact argument bytes
//                                      ROW/env/000...   exact bytes of each
//                                                       NAME=value for the tool
//                                      ROW/ifaces       interfaces, comma list
//                                                       (absent: no module)
//                                      ROW/unprivileged (present: no CAP_NET_ADMIN)
// Results, one folder per row: status, out, err, environ (the tool's
// environment at its exec, NUL-separated), before and after (one "name=type"
// line per interface of the module), log (kernel lines).
#include "vm_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using std::string;

string export_dir;
string results_dir;

struct kernel_state {
    bool module = true;
    string ifaces = "irda0";
    bool unprivileged = false;
    std::vector<string> env; // the tool's own variables, which the guest puts after LC_ALL=C
    string cannot_run;       // why not, when the row has no real counterpart
    string unknown;          // a setting this mode does not know
};

kernel_state state_for(const tool_case &row)
{
    kernel_state state;
    state.module = row.with_stack;
    state.unprivileged = !row.with_net_admin;
    for (const string &setting : row.env) {
        const string name = setting.substr(0, setting.find('='));
        const string value = setting.substr(name.size() + (name.size() < setting.size() ? 1 : 0));
        if (name == "IRDA_STACK_INTERFACES") {
            state.ifaces = value;
        } else if (name == "IRDA_STACK_SOCKET_ERRNO" || name == "IRDA_STACK_IOCTL_ERRNO" ||
                   name == "IRDA_STACK_IOCTL_RESULT") {
            state.cannot_run = "only the emulated stack can fake " + setting;
        } else if (name.rfind("IRDA_STACK_", 0) != 0) {
            state.env.push_back(setting);
        } else {
            state.unknown = name;
        }
    }
    return state;
}

std::vector<string> split(const string &list)
{
    std::vector<string> items;
    std::istringstream in(list);
    string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

void write_file(const string &path, const string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

bool read_file(const string &path, string &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return true;
}

// Strings for the tool's argv or envp, one file of exact bytes each.
void export_strings(const string &dir, const std::vector<string> &strings)
{
    mkdir(dir.c_str(), 0755);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (strings[i].find('\0') != string::npos) {
            ADD_FAILURE() << "a zero byte cannot reach the tool, in " << dir << ": "
                          << ::testing::PrintToString(strings[i]);
        }
        char name[24];
        std::snprintf(name, sizeof name, "%03zu", i);
        write_file(dir + "/" + name, strings[i]);
    }
}

void export_row(const tool_case &row, const kernel_state &state)
{
    const string dir = export_dir + "/" + row.name;
    mkdir(dir.c_str(), 0755);
    export_strings(dir + "/args", row.args);
    export_strings(dir + "/env", state.env);
    if (state.module) {
        write_file(dir + "/ifaces", state.ifaces + "\n");
    }
    if (state.unprivileged) {
        write_file(dir + "/unprivileged", "");
    }
}

// The interface and type of an accepted request, from the row's expected
// calls; the name is cut where the kernel cuts it (at a zero byte, or 15 bytes).
bool accepted_request(const tool_case &row, string &name, int &type)
{
    if (row.status != 0) {
        return false;
    }
    for (const string &call : row.calls) {
        const auto at = call.find(" name=");
        const auto open = call.rfind(" (");
        if (call.rfind("ioctl request=0x89f0", 0) != 0 || at == string::npos || open == string::npos) {
            continue;
        }
        name.clear();
        for (std::size_t i = 0; i < 15; ++i) {
            const auto byte = static_cast<char>(std::stoi(call.substr(at + 6 + 2 * i, 2), nullptr, 16));
            if (byte == '\0') {
                break;
            }
            name += byte;
        }
        type = std::stoi(call.substr(open + 2));
        return true;
    }
    return false;
}

string listing(std::vector<std::pair<string, int>> types)
{
    std::sort(types.begin(), types.end());
    string text;
    for (const auto &[name, type] : types) {
        text += name + "=" + std::to_string(type) + "\n";
    }
    return text;
}

} // namespace

bool vm_option(const std::string &arg)
{
    if (arg.rfind("--vm-export=", 0) == 0) {
        export_dir = arg.substr(12);
        return true;
    }
    if (arg.rfind("--vm-results=", 0) == 0) {
        results_dir = arg.substr(13);
        return true;
    }
    return false;
}

bool vm_mode()
{
    return !export_dir.empty() || !results_dir.empty();
}

void expect_vm_outcome(const tool_case &row)
{
    const kernel_state state = state_for(row);
    if (!state.unknown.empty()) {
        ADD_FAILURE() << "no real-kernel counterpart known for the setting " << state.unknown;
        return;
    }
    if (!state.cannot_run.empty()) {
        GTEST_SKIP() << state.cannot_run;
    }
    if (!export_dir.empty()) {
        export_row(row, state);
        return;
    }

    const string dir = results_dir + "/" + row.name;
    string status, out, err, environ_bytes, before, after, log;
    if (!read_file(dir + "/status", status) || !read_file(dir + "/out", out) ||
        !read_file(dir + "/err", err) || !read_file(dir + "/environ", environ_bytes) ||
        !read_file(dir + "/before", before) || !read_file(dir + "/after", after) ||
        !read_file(dir + "/log", log)) {
        ADD_FAILURE() << "the VM brought back no complete result for this row in " << dir;
        return;
    }
    EXPECT_EQ(std::to_string(row.status) + "\n", status);
    EXPECT_EQ(row.out, out);
    EXPECT_EQ(row.err, err);
    std::vector<string> expected_env = {"LC_ALL=C"}, environment;
    expected_env.insert(expected_env.end(), state.env.begin(), state.env.end());
    for (std::size_t at = 0, end; at < environ_bytes.size(); at = end + 1) {
        end = environ_bytes.find('\0', at);
        end = end == string::npos ? environ_bytes.size() : end;
        environment.push_back(environ_bytes.substr(at, end - at));
    }
    EXPECT_EQ(expected_env, environment) << "the tool's environment, as the kernel gave it";

    std::vector<std::pair<string, int>> types;
    if (state.module) {
        for (const string &name : split(state.ifaces)) {
            types.emplace_back(name, -1);
        }
    }
    EXPECT_EQ(listing(types), before) << "the interfaces the row asks for";

    string name;
    int type = 0;
    string expected_log;
    if (accepted_request(row, name, type)) {
        for (auto &entry : types) {
            if (entry.first == name) {
                entry.second = type;
                expected_log = "irdatest: " + name + ": dongle type " + std::to_string(type) + "\n";
            }
        }
    }
    EXPECT_EQ(listing(types), after) << "dongle types after the run";
    EXPECT_EQ(expected_log, log) << "kernel log lines of the run";
}
