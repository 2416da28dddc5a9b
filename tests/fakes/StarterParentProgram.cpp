// qv_starter_parent: a test tool (never installed) that plays the parent a
// starter is started by: it runs the command after "--" as its child and
// ends on SIGTERM (without touching the child, which is then orphaned), or
// with the child's status when the child ends first. With --open FILE the
// file is opened without close-on-exec before the command runs, so the
// child inherits it (its descriptor number is printed first).
//
//   qv_starter_parent [--open FILE] -- COMMAND [ARG...]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    int first = 1;
    const char* open_path = nullptr;
    if (first + 1 < argc && strcmp(argv[first], "--open") == 0) {
        open_path = argv[first + 1];
        first += 2;
    }
    if (first >= argc || strcmp(argv[first], "--") != 0 || first + 1 >= argc) {
        fprintf(stderr, "Usage: qv_starter_parent [--open FILE] -- COMMAND [ARG...]\n");
        return 2;
    }
    if (open_path != nullptr) {
        int fd = open(open_path, O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            perror(open_path);
            return 1;
        }
        printf("open fd=%d\n", fd);
        fflush(stdout);
    }
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGCHLD);
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
        execv(argv[first + 1], argv + first + 1);
        _exit(127);
    }
    for (;;) {
        int sig = 0;
        if (sigwait(&wanted, &sig) != 0) continue;
        if (sig == SIGTERM) return 0;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}
