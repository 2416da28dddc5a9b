// A network namespace of the calling process's own with its loopback up,
// for tools and tests that use the system's fixed ports on 127.0.0.1 and
// must meet nobody else there. Children started afterwards share it.
#ifndef QV_TESTS_SUPPORT_PRIVATE_NETWORK_H
#define QV_TESTS_SUPPORT_PRIVATE_NETWORK_H

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// False when one cannot be had (not root): the host's network is kept.
inline bool privateNetwork() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq lo = {};
    strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    if (s >= 0) close(s);
    return up;
}

#endif
