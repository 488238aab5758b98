/* The yardstick of bench/run: the least C program that does quorvel's job,
 * with glibc's getopt, a strcmp loop over the models, socket, strncpy into a
 * struct ifreq, ioctl, and perror/puts. The model table is generated from the
 * tool's own (bench/run writes least-models.h). */
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static const struct {
    const char *name;
    int type;
} models[] = {
#include "least-models.h"
};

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
    while ((c = getopt(argc, argv, "d:")) != -1) {
        if (c != 'd')
            continue;
        int found = -1;
        for (size_t i = 0; i < sizeof models / sizeof models[0]; i++) {
            if (strcmp(models[i].name, optarg) == 0) {
                found = models[i].type;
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
