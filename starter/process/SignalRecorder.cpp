// A test program: a child and a grandchild of its own that write each
// signal they get ("<child|grandchild> <n>") on standard output, and end on
// SIGTERM. With "leave" the child moves into its parent's process group
// first, so it leads no group and its grandchild stays in the old one.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    bool leave = argc > 1 && strcmp(argv[1], "leave") == 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCONT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    pid_t grandchild = fork();
    const char* tag = grandchild == 0 ? "grandchild" : "child";
    if (grandchild > 0 && leave) setpgid(0, getpgid(getppid()));
    printf("%s ready %d\n", tag, (int)getpid());
    fflush(stdout);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        printf("%s %d\n", tag, sig);
        fflush(stdout);
        if (sig == SIGTERM) return 0;
    }
}
