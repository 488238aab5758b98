// libFuzzer target over quorvel's whole decision logic: from an argument
// vector to the request record it would send or the message it would write.
// The input is the argument list after the command name, words separated by
// NUL bytes. Each input runs twice, without and with POSIXLY_CORRECT in the
// environment, and both runs are checked against a small model of the rules
// written here independently of the tool, not merely for survival; its models
// and name limit are the tests' table (tests/expected/table).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <net/if.h>
#include <unistd.h>

#include "../../src/quorvel.h"
#include "expected_table.h" // generated from tests/expected/table

namespace {

constexpr std::size_t max_words = 64;
constexpr int no_model = -1;                                 // the type sent when no model is selected
constexpr std::size_t name_field = sizeof(ifreq{}.ifr_name); // the record's name bytes; the type follows

struct expected {
    command_kind kind;
    dongle_type type;
};

int model_type(const std::string &name)
{
    for (const expected_model &entry : expected_models) {
        if (name == entry.name) {
            return entry.type;
        }
    }
    return no_model;
}

bool is_model_type(dongle_type type)
{
    for (const expected_model &entry : expected_models) {
        if (type == entry.type) {
            return true;
        }
    }
    return false;
}

// The rules, as a user reads them: the first word is the device; options are
// scanned in order wherever they stand, up to "--", whatever the environment;
// -d takes the rest of its word or the next word; the last known model wins;
// an unknown model ends the run only while none is selected.
expected model_choice(const std::vector<std::string> &words)
{
    if (words.size() < 2) {
        return {command_kind::usage, no_model};
    }
    dongle_type selected = no_model;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word == "--") {
            break;
        }
        if (word.size() < 2 || word[0] != '-') {
            continue;
        }
        for (std::size_t j = 1; j < word.size(); ++j) {
            if (word[j] != 'd') {
                continue; // an unknown option letter, reported and ignored
            }
            std::string value;
            if (j + 1 < word.size()) {
                value = word.substr(j + 1);
            } else if (i + 1 < words.size()) {
                value = words[++i];
            } else {
                break; // -d without its value
            }
            const int type = model_type(value);
            if (type != no_model) {
                selected = type;
            } else if (selected == no_model) {
                return {command_kind::unsupported, no_model};
            }
            break;
        }
    }
    return {command_kind::request, selected};
}

// Then a device name longer than the limit, which the kernel would cut to
// another name, is refused; one up to the limit is sent.
expected model(const std::vector<std::string> &words)
{
    const expected chosen = model_choice(words);
    if (chosen.kind == command_kind::request && words[0].size() > expected_name_limit) {
        return {command_kind::name_too_long, chosen.type};
    }
    return chosen;
}

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// One run of the command line over WORDS, checked against the model.
void run_and_check(const std::vector<std::string> &words)
{
    // A writable, NULL-terminated vector that owns its strings: getopt may
    // reorder the pointers, so the originals are kept aside.
    std::vector<std::string> storage = words;
    std::string command_name = "quorvel";
    std::vector<char *> argv;
    argv.push_back(command_name.data());
    for (std::string &word : storage) {
        argv.push_back(word.data());
    }
    const std::vector<char *> original = argv;
    argv.push_back(nullptr);

    // optind = 0 makes glibc start afresh; with 1 it would go on using a
    // pointer into the previous run's vector.
    optind = 0;
    opterr = 0;
    const command cmd = parse_command_line(static_cast<int>(original.size()), argv.data());
    const expected want = model(words);

    check(cmd.kind == want.kind);
    if (cmd.kind == command_kind::usage) {
        return;
    }
    check(cmd.device == original[1]);
    check(std::strcmp(cmd.device, words[0].c_str()) == 0);
    if (cmd.kind == command_kind::unsupported || cmd.kind == command_kind::name_too_long) {
        return;
    }
    check(words[0].size() <= expected_name_limit);
    check(cmd.type == want.type);
    check(cmd.type == no_model || is_model_type(cmd.type)); // the kernel itself takes any type

    ifreq request;
    std::memset(&request, 0xa5, sizeof request);
    build_dongle_request(request, cmd.device, cmd.type);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&request);
    const std::size_t copied = words[0].size() < name_field ? words[0].size() : name_field;
    check(std::memcmp(bytes, words[0].data(), copied) == 0);
    for (std::size_t i = copied; i < name_field; ++i) {
        check(bytes[i] == 0);
    }
    dongle_type sent = 0;
    std::memcpy(&sent, bytes + name_field, sizeof sent);
    check(sent == cmd.type);
    for (std::size_t i = name_field + sizeof sent; i < sizeof request; ++i) {
        check(bytes[i] == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> words;
    const char *text = reinterpret_cast<const char *>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size && words.size() < max_words; ++i) {
        if (i == size || data[i] == 0) {
            if (i == size && start == size && !words.empty()) {
                break; // a trailing NUL ends the last word, it adds none
            }
            words.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    if (size == 0) {
        words.clear();
    }

    // glibc reads POSIXLY_CORRECT afresh at each scan that starts at optind 0.
    unsetenv("POSIXLY_CORRECT");
    run_and_check(words);
    setenv("POSIXLY_CORRECT", "", 1);
    run_and_check(words);
    return 0;
}
