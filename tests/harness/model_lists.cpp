// The model names outside the tests: the tool's own table in its source, and
// the lists its build writes from that table into the manual page and the
// bash completion. Each lists exactly the models of the tests' table
// (tests/expected/table) with their types, once each, and each name a
// document lists selects that type when the tool runs.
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

// A document as the tool's build made it.
std::string read_built(const std::string &relative)
{
    const std::string path = setup().built + "/" + relative;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

models table_models()
{
    models result;
    for (const expected_model &model : expected_models) {
        result[model.name] = model.type;
    }
    return result;
}

// The type the running tool sends for a name, as the emulated stack saw it.
int type_sent_for(const std::string &name)
{
    const outcome result = run_tool({{"irda0", "-d", name}, {}});
    EXPECT_EQ(0, result.status) << name;
    static const std::regex sent("^" + request_call() + R"( name=\S+ type=\S+ \((-?\d+)\))");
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
    const models table = table_models();
    EXPECT_EQ(table.size(), listed.size());
    for (const auto &[name, type] : table) {
        EXPECT_EQ(1U, listed.count(name)) << name << " is not listed";
    }
    for (const auto &[name, type] : listed) {
        ASSERT_EQ(1U, table.count(name)) << name << " is no model of the tests' table";
        if (type >= 0) {
            EXPECT_EQ(table.at(name), type) << name << " is listed with another type";
        }
        EXPECT_EQ(table.at(name), type_sent_for(name)) << name;
    }
}

// The tool's own table, read from its source, as the tests' table has it:
// the same names with the same types, and no other.
TEST(model_lists, tool_source_table)
{
    models in_source;
    for (const dongle_model &model : dongle_models) {
        EXPECT_EQ(0U, in_source.count(model.name)) << model.name << " is listed twice";
        in_source[model.name] = model.type;
    }
    EXPECT_EQ(table_models(), in_source);
}

TEST(model_lists, manual_page_table)
{
    const std::string page = read_built("man/quorvel.8");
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
            EXPECT_EQ(0U, listed.count(match[1])) << match[1] << " is listed twice";
            listed[match[1]] = std::stoi(match[2]);
        }
    }
    expect_listed_models_work(listed);
}

TEST(model_lists, bash_completion)
{
    const std::string script = read_built("completion/quorvel");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(script, match, std::regex("_quorvel_models='([^']*)'")));
    std::istringstream words(match[1].str());
    std::string name;
    models listed;
    while (words >> name) {
        EXPECT_EQ(0U, listed.count(name)) << name << " is listed twice";
        listed[name] = -1;
    }
    expect_listed_models_work(listed);
}

} // namespace
