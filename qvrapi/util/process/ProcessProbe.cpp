// The child that the process tests run: it reports what it was given (its
// ids, arguments, descriptors, signal state, environment) on standard output
// and ends as it is told. Usage: qv_process_probe <mode> [values...]
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

int ids() {
    uid_t r, e, s;
    gid_t rg, eg, sg;
    getresuid(&r, &e, &s);
    getresgid(&rg, &eg, &sg);
    int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? n : 1);
    n = getgroups(n, groups.data());
    groups.resize(n > 0 ? n : 0);
    std::sort(groups.begin(), groups.end());
    printf("uid=%u,%u,%u gid=%u,%u,%u groups=", r, e, s, rg, eg, sg);
    for (size_t i = 0; i < groups.size(); ++i) printf(i ? ",%u" : "%u", groups[i]);
    printf("\n");
    return 0;
}

// Each argument followed by a zero byte: nothing in an argument can hide
// where it ends.
int args(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout);
    return 0;
}

int fds() {
    bool first = true;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) continue;
        printf(first ? "%d" : " %d", fd);
        first = false;
    }
    printf("\n");
    return 0;
}

int sigstate() {
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    int count = 0;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&blocked, sig) == 1) ++count;
    struct sigaction pipe_action;
    sigaction(SIGPIPE, nullptr, &pipe_action);
    printf("blocked=%d sigpipe=%s\n", count, pipe_action.sa_handler == SIG_DFL ? "default" : "changed");
    return 0;
}

int env(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const char* v = getenv(argv[i]);
        printf("%s%s%s\n", argv[i], v ? "=" : " unset", v ? v : "");
    }
    return 0;
}

int drainStdin() {
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}

}  // namespace

// The probe often runs with a real and an effective id that differ; the
// leak checker of a sanitizer build cannot inspect such a process and would
// end it at exit. The probe has nothing to check.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const char* mode = argv[1];
    int value = argc > 2 ? atoi(argv[2]) : 0;
    if (!strcmp(mode, "ids")) return ids();
    if (!strcmp(mode, "args")) return args(argc, argv);
    if (!strcmp(mode, "fds")) return fds();
    if (!strcmp(mode, "sigstate")) return sigstate();
    if (!strcmp(mode, "env")) return env(argc, argv);
    if (!strcmp(mode, "exit")) return value;
    if (!strcmp(mode, "signal")) {
        signal(value, SIG_DFL);
        raise(value);
        return 70;
    }
    if (!strcmp(mode, "stdin-exit")) {
        drainStdin();
        return value;
    }
    if (!strcmp(mode, "stderr")) {
        // `value` bytes of text in lines of 50 characters.
        for (int i = 0; i < value; ++i) fputc((i + 1) % 51 == 0 ? '\n' : 'e', stderr);
        return 0;
    }
    if (!strcmp(mode, "echo")) {
        // Copies standard input to standard output.
        char buf[256];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0) fwrite(buf, 1, static_cast<size_t>(n), stdout);
        return 0;
    }
    if (!strcmp(mode, "sleep")) {
        usleep(static_cast<useconds_t>(value) * 1000);
        return 0;
    }
    return 64;
}
