// The command line of quorvel: argument count, device name, and the -d option
// mapped to a dongle type through the model table.
#include <cstring>

#include <unistd.h>

#include "quorvel.h"

std::optional<dongle_type> find_dongle_type(const char *name)
{
    for (const dongle_model &model : dongle_models) {
        if (std::strcmp(model.name, name) == 0) {
            return model.type;
        }
    }
    return std::nullopt;
}

command parse_command_line(int argc, char **argv)
{
    if (argc <= 2) {
        return {command_kind::usage, nullptr, no_dongle};
    }

    // The first argument is the device whatever it looks like ("-x" too),
    // so it is taken before the scan, which also sees it.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is a C array
    const char *const device = argv[1];
    dongle_type type = no_dongle;
    bool chosen = false; // a known model was named

    // With the leading "-" getopt hands back each word that is no option in
    // place (as option 1), also when POSIXLY_CORRECT would have it stop at
    // the first such word: the device always comes before -d. argv stays as
    // it is.
    int option = 0;
    while ((option = getopt(argc, argv, "-d:")) != -1) {
        if (option != 'd') {
            continue; // a word that is no option, or one getopt has reported
        }
        if (const std::optional<dongle_type> found = find_dongle_type(optarg)) {
            type = *found;
            chosen = true;
        } else if (!chosen) {
            return {command_kind::unsupported, device, no_dongle};
        }
        // An unknown name after a known one leaves the earlier choice in force.
    }
    if (std::strlen(device) > max_device_length) {
        return {command_kind::name_too_long, device, type};
    }
    return {command_kind::request, device, type};
}
