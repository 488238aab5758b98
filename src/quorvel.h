// Declarations shared by quorvel's command-line module and its request module:
// the dongle type, the table of dongle models, and the kernel request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The kernel takes the dongle type as a signed 32-bit integer. Without -d the
// request carries -1, which names no model.
using dongle_type = std::int32_t;
inline constexpr dongle_type no_dongle = -1;

struct dongle_model {
    const char *name;
    dongle_type type;
};

// The one list of model names, in src/models.inc, which the build also
// turns into the man page's table and the completion's list. The tests check
// it against a table of their own.
// clang-format off
inline constexpr dongle_model dongle_models[] = {
#include "models.inc"
};
// clang-format on

// The kernel looks up at most 15 bytes of an interface name: it cuts a longer
// one, which could then name another interface. Longer names are refused.
inline constexpr std::size_t max_device_length = 15;

// What the command line asks for. The process entry turns it into messages,
// the request and the exit status.
enum class command_kind {
    usage,         // too few arguments: print the usage text
    unsupported,   // the first -d value names no model: print the notice
    name_too_long, // the device name is longer than the kernel reads
    request,       // send the request for device with type
};

struct command {
    command_kind kind;
    const char *device; // the first argument, verbatim; null for usage
    dongle_type type;
};

// Scans argv with getopt, in order and without moving its entries (the
// option string starts with "-"). Writes only getopt's own diagnostics for
// unknown options or a missing value.
command parse_command_line(int argc, char **argv);

// Returns the type for a model name; nothing when no model has that exact name.
std::optional<dongle_type> find_dongle_type(const char *name);

struct ifreq;

// Fills the kernel's request record: the device name as strncpy copies it into
// the 16-byte name field, the type at the start of the data part, zeros elsewhere.
void build_dongle_request(ifreq &request, const char *device, dongle_type type);

// Sends the dongle-type request for device to the kernel's IrDA stack. On failure
// it has written the system error report to standard error and returns false.
bool set_dongle_type(const char *device, dongle_type type);
