/* The yardstick of bench/run: the least C program that does quorvel's job,
 * with glibc's getopt, a strcmp loop over the models, the name's length
 * check, socket, strncpy into a struct ifreq, ioctl, and perror/puts. It is
 * written as C, with the C library alone, but compiled by the tool's own C++
 * driver with the tool's own flags (bench/CMakeLists.txt), and it reads the
 * tool's own model table and name limit, so that the two binaries differ only
 * in the code around them. */
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../src/quorvel.h"

static_assert(max_device_length == 15, "the message below gives the limit");

int main(int argc, char **argv)
{
    if (argc <= 2) {
        puts("Usage: quorvel <device> -d <dongle>");
        puts("\nExample: quorvel irda0 -d esi\n");
        exit(-1);
    }
    const char *device = argv[1];
    int type = -1;
    int c;
    while ((c = getopt(argc, argv, "-d:")) != -1) {
        if (c != 'd')
            continue;
        int found = -1;
        for (size_t i = 0; i < sizeof dongle_models / sizeof dongle_models[0]; i++) {
            if (strcmp(dongle_models[i].name, optarg) == 0) {
                found = dongle_models[i].type;
                break;
            }
        }
        if (found >= 0)
            type = found;
        else if (type == -1) {
            puts("Sorry, dongle not supported yet!");
            exit(-1);
        }
    }
    if (strlen(device) > max_device_length) {
        fputs("Device name too long: at most 15 bytes\n", stderr);
        exit(-1);
    }
    int fd = socket(AF_IRDA, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("socket");
        exit(-1);
    }
    struct ifreq ifr;
    strncpy(ifr.ifr_name, device, IFNAMSIZ);
    ifr.ifr_ifru.ifru_ivalue = type;
    if (ioctl(fd, SIOCDEVPRIVATE, &ifr) < 0) {
        perror("ioctl");
        exit(-1);
    }
    return 0;
}
