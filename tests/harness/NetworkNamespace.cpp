/*
 * Forks a holder process that moves into a new network namespace, raises the loopback there and
 * then blocks on a pipe, so the namespace lasts as long as that process. Two pipes join it to its
 * maker: one brings back a byte saying whether the setup worked, the other ends the holder when
 * its writing end closes. Once make() has recorded the holder's /proc path, inside() uses it to
 * move a fresh thread into the namespace.
 */
#include "NetworkNamespace.h"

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
    // The flags are read first so that IFF_UP is added to those already set instead of replacing
    // them.
    bool up = ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    close(s);
    return up;
}

}  // namespace

NetworkNamespace::~NetworkNamespace() {
    if (keep_fd >= 0) close(keep_fd);
    if (holder > 0) {
        kill(holder, SIGKILL);
        // Reaps the killed holder so that no zombie stays behind; a signal that interrupts the
        // wait only repeats it.
        while (waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool NetworkNamespace::make(std::string* why) {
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
        // The death signal covers a parent that ends after the prctl call; a changed parent pid
        // shows that it ended before, when no signal would come.
        if (getppid() != parent) _exit(1);
        close(ready[0]);
        // With its own copy of the writing end still open, the holder's read below would never see
        // end of file.
        close(keep[1]);
        char made = unshare(CLONE_NEWNET) == 0 && loopbackUp() ? 'y' : 'n';
        ssize_t written = write(ready[1], &made, 1);
        (void)written;
        close(ready[1]);
        // Until the owner's end of the pipe closes.
        char ignored;
        while (read(keep[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    // With this copy closed, a holder that dies before it writes gives the read below end of file,
    // and `made` stays 'n', instead of blocking it for good.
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
        note(why, "a network namespace could not be made");
        return false;
    }
    ns_file = "/proc/" + std::to_string(holder) + "/ns/net";
    return true;
}

bool NetworkNamespace::inside(const std::function<void()>& fn) const {
    if (ns_file.empty()) return false;
    bool joined = false;
    // setns changes the calling thread only: the test's own threads stay.
    std::thread t([&] {
        int fd = open(ns_file.c_str(), O_RDONLY | O_CLOEXEC);
        joined = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
        if (joined) fn();
    });
    // The lambda works on this frame's variables by reference, so the thread has to end before
    // they go.
    t.join();
    return joined;
}

bool runIp(ChildPrograms& programs, const std::string& namespace_file, const std::vector<std::string>& args,
           std::string* why) {
    std::vector<std::string> argv = {IP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = programs.startIn(namespace_file, argv);
    // A program that could not be started counts as status -1 and is reported like a failed one.
    int status = pid > 0 ? programs.wait(pid, IP_WAIT_MS) : -1;
    if (status == 0) return true;
    std::string words;
    for (const std::string& a : args) words += " " + a;
    note(why, "ip" + words + " ended with " + std::to_string(status));
    return false;
}

}  // namespace qvharness
