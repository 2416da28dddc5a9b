#include "RegionNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace qvharness {

namespace {

const char* const IP_PROGRAM = "/usr/sbin/ip";
// `ip` ends at once; a loaded machine may still take a while to run it.
const int IP_WAIT_MS = 30000;

void note(std::string* why, const std::string& text) {
    if (why != nullptr) *why += (why->empty() ? "" : "; ") + text;
}

// In the holder: only async-signal-safe calls.
bool loopbackUp() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    struct ifreq lo;
    memset(&lo, 0, sizeof(lo));
    strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    close(s);
    return up;
}

}  // namespace

RegionNetwork::RegionNetwork(ChildPrograms& programs) : programs(programs) {}

RegionNetwork::~RegionNetwork() {
    // Deleting one end deletes the pair.
    for (int n = 0; n < links; n++) ip({"link", "del", endName(n, TEST_SIDE)}, TEST_SIDE);
    if (keep_fd >= 0) close(keep_fd);
    if (holder > 0) {
        kill(holder, SIGKILL);
        while (waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool RegionNetwork::make(std::string* why) {
    if (holder > 0) return true;
    if (geteuid() != 0) {
        note(why, "a network namespace needs root");
        return false;
    }
    int ready[2], keep[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    if (pipe2(keep, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        close(ready[0]);
        close(keep[1]);
        char made = unshare(CLONE_NEWNET) == 0 && loopbackUp() ? 'y' : 'n';
        ssize_t written = write(ready[1], &made, 1);
        (void)written;
        close(ready[1]);
        // Until the test's end of the pipe closes.
        char ignored;
        while (read(keep[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(keep[0]);
    if (pid < 0) {
        close(ready[0]);
        close(keep[1]);
        note(why, std::string("fork: ") + strerror(errno));
        return false;
    }
    holder = pid;
    keep_fd = keep[1];
    char made = 'n';
    ssize_t got;
    do {
        got = read(ready[0], &made, 1);
    } while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (got != 1 || made != 'y') {
        note(why, "the region's namespace could not be made");
        return false;
    }
    ns_file = "/proc/" + std::to_string(holder) + "/ns/net";
    return true;
}

std::string RegionNetwork::endName(int n, Side side) const {
    return (side == TEST_SIDE ? "qvt" : "qvr") + std::to_string(n);
}

bool RegionNetwork::ip(const std::vector<std::string>& args, Side side, std::string* why) {
    std::vector<std::string> argv = {IP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = programs.startIn(side == REGION_SIDE ? ns_file : std::string(), argv);
    int status = pid > 0 ? programs.wait(pid, IP_WAIT_MS) : -1;
    if (status == 0) return true;
    std::string words;
    for (const std::string& a : args) words += " " + a;
    note(why, "ip" + words + " ended with " + std::to_string(status));
    return false;
}

int RegionNetwork::link(const std::vector<std::string>& test_addresses, const std::vector<std::string>& region_addresses,
                        std::string* why) {
    if (holder <= 0) {
        note(why, "the region's namespace is not made");
        return -1;
    }
    int n = links;
    std::string test_end = endName(n, TEST_SIDE), region_end = endName(n, REGION_SIDE);
    if (!ip({"link", "add", test_end, "type", "veth", "peer", "name", region_end}, TEST_SIDE, why)) return -1;
    links++;
    if (!ip({"link", "set", region_end, "netns", std::to_string(holder)}, TEST_SIDE, why)) return -1;
    for (const std::string& a : test_addresses)
        if (!ip({"addr", "add", a, "dev", test_end}, TEST_SIDE, why)) return -1;
    for (const std::string& a : region_addresses)
        if (!ip({"addr", "add", a, "dev", region_end}, REGION_SIDE, why)) return -1;
    if (!setLink(n, TEST_SIDE, true) || !setLink(n, REGION_SIDE, true)) {
        note(why, "the links could not be set up");
        return -1;
    }
    return n;
}

bool RegionNetwork::setLink(int n, Side side, bool up) {
    return ip({"link", "set", endName(n, side), up ? "up" : "down"}, side);
}

pid_t RegionNetwork::start(const std::vector<std::string>& argv, const ProgramOptions& options) {
    if (ns_file.empty()) {
        errno = ENOENT;
        return -1;
    }
    return programs.startIn(ns_file, argv, options);
}

bool RegionNetwork::inRegion(const std::function<void()>& inside) {
    if (ns_file.empty()) return false;
    bool joined = false;
    // setns changes the calling thread only: the test's own threads stay.
    std::thread t([&] {
        int fd = open(ns_file.c_str(), O_RDONLY | O_CLOEXEC);
        joined = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
        if (joined) inside();
    });
    t.join();
    return joined;
}

}  // namespace qvharness
