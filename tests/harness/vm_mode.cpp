// VM mode of the case table. A row becomes real kernel state with the IrDA
// port (tests/vm/guest/vm-cases.c makes it): its interfaces are pty lines with
// the N_IRDA discipline; a row without the stack runs where IrDA cannot be
// loaded (socket: EAFNOSUPPORT); an empty interface list where it loads on
// demand but no interface exists; a row without CAP_NET_ADMIN runs as an
// unprivileged user. Settings that only the emulated stack can fake
// (injected errnos, a positive request result) have no counterpart, and
// those rows are skipped with that reason. The row's other variables
// (POSIXLY_CORRECT...) are for the tool itself: it gets them, after
// LC_ALL=C, and nothing else, as natively.
//
// Export layout, one folder per row:   ROW/args/000...  exact argument bytes
//                                      ROW/env/000...   exact bytes of each
//                                                       NAME=value for the tool
//                                      ROW/ifaces       interfaces, comma list
//                                                       (absent: no IrDA)
//                                      ROW/unprivileged (present: no CAP_NET_ADMIN)
// Results, one folder per row: status, out, err, environ, before (the IrDA
// interfaces), requests (modules the kernel asked for), dongles ("module
// refcnt" of the loaded dongle drivers once the SIR worker was done), log
// (kernel lines); beside the tools' folders, modules.alias (depmod's, of the
// guest), which says which driver serves which dongle type.
#include "vm_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

using std::string;

string export_dir;
string results_dir;
string fidelity_dir;
string report_path;

struct kernel_state {
    bool irda = true; // false: the address family cannot be loaded
    string ifaces = "irda0";
    bool unprivileged = false;
    std::vector<string> env; // the tool's own variables, which the guest puts after LC_ALL=C
    string cannot_run;       // why not, when the row has no real counterpart
    string unknown;          // a setting this mode does not know
};

kernel_state state_for(const tool_case &row)
{
    kernel_state state;
    state.irda = row.with_stack;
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

std::vector<string> split(const string &list, char separator)
{
    std::vector<string> items;
    std::istringstream in(list);
    string item;
    while (std::getline(in, item, separator)) {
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
    if (state.irda) {
        write_file(dir + "/ifaces", state.ifaces + "\n");
    }
    if (state.unprivileged) {
        write_file(dir + "/unprivileged", "");
    }
}

// The interface and type of an accepted request, from the row's expected
// calls. The name is cut where the kernel cuts it: its dev_ioctl reads as
// many bytes as the tests' table allows a name (IFNAMSIZ - 1), ends the name
// at a zero byte, and at a ':' (an alias such as irda0:1 names irda0).
bool accepted_request(const tool_case &row, string &name, int &type)
{
    if (row.status != 0) {
        return false;
    }
    for (const string &call : row.calls) {
        const auto at = call.find(" name=");
        const auto open = call.rfind(" (");
        if (call.rfind(request_call() + " ", 0) != 0 || at == string::npos || open == string::npos) {
            continue;
        }
        name.clear();
        for (std::size_t i = 0; i < expected_name_limit; ++i) {
            const auto byte = static_cast<char>(std::stoi(call.substr(at + 6 + 2 * i, 2), nullptr, 16));
            if (byte == '\0' || byte == ':') {
                break;
            }
            name += byte;
        }
        type = std::stoi(call.substr(open + 2));
        return true;
    }
    return false;
}

// The tool gets as far as the IrDA socket in this row.
bool opens_socket(const tool_case &row)
{
    return std::find(row.calls.begin(), row.calls.end(), irda_socket) != row.calls.end() ||
           row.err.find("socket: ") != string::npos;
}

// Which module serves which dongle type, as depmod read it from the
// drivers' own aliases (alias irda-dongle-N module).
std::map<int, string> dongle_drivers(const string &alias_file)
{
    std::map<int, string> drivers;
    string text;
    read_file(alias_file, text);
    for (const string &line : split(text, '\n')) {
        const string prefix = "alias irda-dongle-";
        if (line.rfind(prefix, 0) == 0) {
            const auto space = line.find(' ', prefix.size());
            drivers[std::stoi(line.substr(prefix.size(), space - prefix.size()))] = line.substr(space + 1);
        }
    }
    return drivers;
}

string lines_of(const std::vector<string> &items)
{
    string text;
    for (const string &item : items) {
        text += item + "\n";
    }
    return text;
}

void expect_vm_result(const tool_case &row, const kernel_state &state)
{
    const string dir = results_dir + "/" + row.name;
    string status, out, err, environ_bytes, before, requests, dongles, log;
    if (!read_file(dir + "/status", status) || !read_file(dir + "/out", out) ||
        !read_file(dir + "/err", err) || !read_file(dir + "/environ", environ_bytes) ||
        !read_file(dir + "/before", before) || !read_file(dir + "/requests", requests) ||
        !read_file(dir + "/dongles", dongles) || !read_file(dir + "/log", log)) {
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
    // Plumbing, not evidence about the tool: the guest handed the tool exactly
    // the environment the row asks for (read back from /proc at its exec).
    EXPECT_EQ(expected_env, environment) << "plumbing: the environment the guest gave the tool";

    std::vector<string> ifaces = state.irda ? split(state.ifaces, ',') : std::vector<string>{};
    std::sort(ifaces.begin(), ifaces.end());
    // Plumbing too: the guest made the interfaces the row asks for.
    EXPECT_EQ(lines_of(ifaces), before) << "plumbing: the IrDA interfaces the guest made for the row";

    // The modules the kernel asked for: IrDA's family when it was not loaded
    // and the tool opened a socket, and the accepted type's dongle driver,
    // which the SIR worker asks for once the tool has gone.
    string name;
    int type = 0;
    const bool accepted = accepted_request(row, name, type);
    std::vector<string> wanted;
    if (opens_socket(row) && (!state.irda || ifaces.empty())) {
        wanted.push_back("net-pf-23");
    }
    if (accepted) {
        wanted.push_back("irda-dongle-" + std::to_string(type));
        EXPECT_NE(std::find(ifaces.begin(), ifaces.end(), name), ifaces.end())
            << "the row's request names " << name << ", not one of its interfaces";
    }
    std::vector<string> asked;
    for (const string &request : split(requests, '\n')) {
        if (request == "net-pf-23" || request.rfind("irda-dongle-", 0) == 0) {
            asked.push_back(request);
        }
    }
    EXPECT_EQ(lines_of(wanted), lines_of(asked)) << "IrDA modules the kernel asked for; all it asked for:\n"
                                                 << requests;

    // The dongle driver the worker took, by the drivers' own aliases; a type
    // without one is refused in the kernel's log only. Each row starts from
    // fresh interfaces, so nothing else is held.
    const auto drivers = dongle_drivers(results_dir + "/../modules.alias");
    EXPECT_FALSE(drivers.empty()) << "no irda-dongle aliases in the guest's modules.alias";
    std::map<string, int> refcnts, expected_refcnts;
    for (const string &line : split(dongles, '\n')) {
        const auto space = line.find(' ');
        refcnts[line.substr(0, space)] = std::stoi(line.substr(space + 1));
        expected_refcnts[line.substr(0, space)] = 0;
    }
    const bool has_driver = accepted && drivers.count(type) != 0;
    if (has_driver) {
        expected_refcnts[drivers.at(type)] = 1;
    }
    EXPECT_EQ(expected_refcnts, refcnts) << "dongle drivers held (refcnt) once the SIR worker was done";
    const string refused = "sirdev_config_fsm - error: -19\n";
    EXPECT_EQ(accepted && !has_driver, log.find(refused) != string::npos)
        << (accepted && !has_driver ? "no" : "a") << " \"" << refused.substr(0, refused.size() - 1)
        << "\" in the kernel's lines:\n"
        << log;
}

// ---- the fidelity report: the VM's outcome beside the emulated stack's --

struct comparison {
    string row;
    bool same = true;
    string text;
};
std::vector<comparison> compared;

string shown(const string &bytes)
{
    return ::testing::PrintToString(bytes);
}

void compare_with_stack(const tool_case &row)
{
    const outcome stack = run_case(row);

    comparison entry{row.name, true, ""};
    entry.text = "  emulated stack: status " + std::to_string(stack.status) + ", out " + shown(stack.out) +
                 ", err " + shown(stack.err) + "\n";
    std::vector<string> variants;
    if (DIR *dir = opendir(fidelity_dir.c_str())) {
        while (const dirent *e = readdir(dir)) {
            struct stat st;
            const string path = fidelity_dir + "/" + e->d_name + "/" + row.name;
            if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                variants.emplace_back(e->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(variants.begin(), variants.end());
    if (variants.empty()) {
        ADD_FAILURE() << "no VM outcome for this row in " << fidelity_dir << "/*/" << row.name;
        return;
    }
    for (const string &variant : variants) {
        const string dir = fidelity_dir + "/" + variant + "/" + row.name;
        string status, out, err;
        if (!read_file(dir + "/status", status) || !read_file(dir + "/out", out) ||
            !read_file(dir + "/err", err)) {
            ADD_FAILURE() << "incomplete VM outcome in " << dir;
            return;
        }
        const bool same =
            status == std::to_string(stack.status) + "\n" && out == stack.out && err == stack.err;
        entry.same = entry.same && same;
        status.erase(status.find_last_not_of('\n') + 1);
        entry.text += "  kernel, " + variant + ": status " + status + ", out " + shown(out) + ", err " +
                      shown(err) + (same ? "" : "   <-- DIFFERS") + "\n";
        EXPECT_TRUE(same) << "the kernel (" << variant << ") and the emulated stack disagree:\n"
                          << entry.text;
    }
    compared.push_back(entry);
}

class report_writer : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest &) override
    {
        std::size_t differ = 0;
        string text =
            "Fidelity of the emulated stack: each row that both the kernel (with the IrDA port) and\n"
            "the emulated stack answer, the kernel's outcome for every tool beside the stack's\n"
            "(native tool).\n\n";
        for (const comparison &entry : compared) {
            differ += entry.same ? 0 : 1;
            text += entry.row + (entry.same ? ": same\n" : ": DIFFERENT\n") + entry.text;
        }
        const string summary = "fidelity: " + std::to_string(compared.size()) + " rows compared, " +
                               std::to_string(differ) + " differ; report: " + report_path;
        text += "\n" + summary + "\n";
        std::ofstream(report_path, std::ios::binary | std::ios::trunc) << text;
        std::printf("%s\n", summary.c_str());
    }
};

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
    if (arg.rfind("--vm-fidelity=", 0) == 0) {
        fidelity_dir = arg.substr(14);
        return true;
    }
    if (arg.rfind("--vm-report=", 0) == 0) {
        report_path = arg.substr(12);
        ::testing::UnitTest::GetInstance()->listeners().Append(new report_writer);
        return true;
    }
    return false;
}

bool vm_mode()
{
    return !export_dir.empty() || !results_dir.empty() || !fidelity_dir.empty();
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
    } else if (!fidelity_dir.empty()) {
        compare_with_stack(row);
    } else {
        expect_vm_result(row, state);
    }
}
