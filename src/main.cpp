// Process entry of quorvel: runs the command line, writes its messages
// (usage, unknown model, name too long), sends the request and turns the
// outcome into the exit status. The request's system errors are reported
// where the calls fail, in request.cpp.
#include <cstdio>
#include <cstdlib>

#include "quorvel.h"

static_assert(max_device_length == 15, "the message below gives the limit");

int main(int argc, char **argv)
{
    const command cmd = parse_command_line(argc, argv);
    switch (cmd.kind) {
    case command_kind::usage:
        std::puts("Usage: quorvel <device> -d <dongle>");
        std::puts("\nExample: quorvel irda0 -d esi\n");
        std::exit(-1);
    case command_kind::unsupported:
        std::puts("Sorry, dongle not supported yet!");
        std::exit(-1);
    case command_kind::name_too_long:
        // With standard error gone there is nowhere else to say it.
        (void)std::fputs("Device name too long: at most 15 bytes\n", stderr);
        std::exit(-1);
    case command_kind::request:
        break;
    }
    if (!set_dongle_type(cmd.device, cmd.type)) {
        std::exit(-1);
    }
    return 0;
}
