// The model names outside the source (manual page, bash completion, README)
// against the tool's own table: they list exactly its twelve names, and each
// name they list selects the listed type when the tool runs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "../../src/quorvel.h"
#include "run_tool.h"

namespace {

using models = std::map<std::string, int>; // name -> type, or -1 if not listed

std::string read_file(const std::string &relative)
{
    const std::string path = setup().source + "/" + relative;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

models tool_models()
{
    models result;
    for (const dongle_model &model : dongle_models) {
        result[model.name] = model.type;
    }
    return result;
}

// The type the running tool sends for a name, as the emulated stack saw it.
int type_sent_for(const std::string &name)
{
    const outcome result = run_tool({{"irda0", "-d", name}, {}});
    EXPECT_EQ(0, result.status) << name;
    static const std::regex sent(R"(^ioctl request=0x89f0 name=\S+ type=\S+ \((-?\d+)\))");
    for (const std::string &call : result.calls) {
        std::smatch match;
        if (std::regex_search(call, match, sent)) {
            return std::stoi(match[1]);
        }
    }
    ADD_FAILURE() << "no request for " << name;
    return -2;
}

void expect_listed_models_work(const models &listed)
{
    if (setup().static_tool) {
        GTEST_SKIP() << "the emulated stack cannot be preloaded into a static binary";
    }
    EXPECT_EQ(std::size(dongle_models), listed.size());
    for (const auto &[name, type] : tool_models()) {
        EXPECT_EQ(1U, listed.count(name)) << name << " is not listed";
    }
    for (const auto &[name, type] : listed) {
        const int sent = type_sent_for(name);
        if (type >= 0) {
            EXPECT_EQ(type, sent) << name;
        } else {
            EXPECT_EQ(tool_models()[name], sent) << name;
        }
    }
}

TEST(model_lists, manual_page_table)
{
    const std::string page = read_file("man/quorvel.8");
    const auto start = page.find("\n.TS\n");
    const auto end = page.find("\n.TE\n");
    ASSERT_NE(std::string::npos, start);
    ASSERT_NE(std::string::npos, end);
    std::istringstream table(page.substr(start + 5, end - start - 5));
    std::string line;
    models listed;
    static const std::regex row(R"(^([a-z0-9_+]+)\t(\d+)$)");
    while (std::getline(table, line)) {
        std::smatch match;
        if (std::regex_match(line, match, row)) {
            listed[match[1]] = std::stoi(match[2]);
        }
    }
    expect_listed_models_work(listed);
}

TEST(model_lists, bash_completion)
{
    const std::string script = read_file("completion/quorvel");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(script, match, std::regex("_quorvel_models='([^']*)'")));
    std::istringstream words(match[1].str());
    std::string name;
    models listed;
    while (words >> name) {
        listed[name] = -1;
    }
    expect_listed_models_work(listed);
}

TEST(model_lists, readme_table)
{
    const std::string readme = read_file("README.md");
    static const std::regex cell(R"(\| `([a-z0-9_+]+)` +\| (\d+) +\|)");
    models listed;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), cell); it != std::sregex_iterator();
         ++it) {
        listed[(*it)[1]] = std::stoi((*it)[2]);
    }
    expect_listed_models_work(listed);
}

} // namespace
