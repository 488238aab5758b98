// Process entry of quorvel: runs the command line, writes the user-facing
// messages and turns the outcome into the exit status.
#include <cstdio>
#include <cstdlib>

#include "quorvel.h"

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
    case command_kind::request:
        break;
    }
    if (!set_dongle_type(cmd.device, cmd.type)) {
        std::exit(-1);
    }
    return 0;
}
