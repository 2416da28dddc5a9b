/*
 * Runs programs as direct children and keeps a record of each by pid. Starting one prepares its
 * arguments and environment, forks, resets signals and redirects output in the child, then
 * executes the program while the parent records the pid. Later calls look the record up and go
 * through one reaping step, which collects the exit status once and stores it for repeated
 * questions. The mutex covers the records and the reaping, so a pid is not reaped by one thread
 * while another is about to signal it.
 */
#include "ChildPrograms.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace qvharness {

namespace {

// Exit codes end at 255, so signal deaths, counted from 1000, cannot collide with them: SIGKILL
// (9) reads 1009.
int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return ChildPrograms::SIGNALLED + WTERMSIG(raw);
    return ChildPrograms::STILL_RUNNING;
}

// An entry without '=' counts whole as its name, since substr then runs to the end.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// In the child: only async-signal-safe calls from here to the exec.
void writeText(const char* text) {
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

int openOutput(const std::string& path, int slot) {
    if (path.empty()) return 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    // open returns the slot itself when that descriptor was closed in the parent; closing fd then
    // would lose the output just set up.
    if (fd != slot) {
        if (dup2(fd, slot) < 0) return -1;
        close(fd);
    }
    return 0;
}

}  // namespace

ChildPrograms::~ChildPrograms() { stopAll(); }

pid_t ChildPrograms::start(const std::vector<std::string>& argv, const ProgramOptions& options) {
    return startIn("", argv, options);
}

pid_t ChildPrograms::startIn(const std::string& network_namespace, const std::vector<std::string>& argv,
                             const ProgramOptions& options) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child reads is built here, before the fork.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++) {
        bool replaced = false;
        for (const std::string& extra : options.environment)
            if (nameOf(extra) == nameOf(*e)) replaced = true;
        if (!replaced) env.push_back(*e);
    }
    for (const std::string& extra : options.environment) env.push_back(extra);
    // Pointers are taken only after the last push into env, as growing that vector can move its
    // strings.
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string failure = argv[0] + ": cannot be executed by the test harness\n";
    pid_t parent = getpid();
    int netns = -1;
    if (!network_namespace.empty()) {
        netns = open(network_namespace.c_str(), O_RDONLY | O_CLOEXEC);
        if (netns < 0) return -1;
    }

    // Held until the pid is recorded, so stopAll() on another thread cannot miss a program just
    // forked.
    std::lock_guard<std::mutex> hold(mtx);
    pid_t pid = fork();
    if (pid != 0 && netns >= 0) close(netns);
    if (pid < 0) return -1;
    if (pid == 0) {
        // The program dies with the test's thread, even one that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that case.
        if (getppid() != parent) _exit(127);
        // The mask of blocked signals survives exec as well, so it is emptied.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals survive exec: the program starts with defaults.
        struct sigaction plain;
        memset(&plain, 0, sizeof(plain));
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; sig++)
            if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &plain, nullptr);
        // Redirected before the namespace and exec steps, so that their failure lines land in
        // options.errors.
        if (openOutput(options.output, 1) != 0 || openOutput(options.errors, 2) != 0) _exit(127);
        if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) {
            writeText("the test harness cannot join the program's network namespace\n");
            _exit(127);
        }
        execve(args[0], args.data(), envp.data());
        writeText(failure.c_str());
        _exit(127);
    }
    children.push_back(Child{pid, false, STILL_RUNNING});
    return pid;
}

ChildPrograms::Child* ChildPrograms::find(pid_t pid) {
    for (Child& child : children)
        if (child.pid == pid) return &child;
    return nullptr;
}

// Without block, waitpid gives 0 for a child still running and the answer is false. Once reaped is
// set, waitpid is not called for this record again.
bool ChildPrograms::reap(Child& child, bool block) {
    if (child.reaped) return true;
    int raw = 0;
    pid_t got;
    do {
        got = waitpid(child.pid, &raw, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == child.pid) {
        child.reaped = true;
        child.status = statusOf(raw);
        return true;
    }
    if (got < 0) {
        // Reaped by someone else (a test that waits itself): gone all the same.
        child.reaped = true;
        child.status = STILL_RUNNING;
        return true;
    }
    return false;
}

bool ChildPrograms::signal(pid_t pid, int sig) {
    std::lock_guard<std::mutex> hold(mtx);
    Child* child = find(pid);
    // A reaped pid may belong to someone else by now: never signal it.
    if (child == nullptr || reap(*child, false)) return false;
    // An ended child keeps its pid until it is reaped, and mtx stops this set from reaping it
    // between the check and the kill.
    return kill(pid, sig) == 0;
}

// Polls every 5 ms instead of blocking in waitpid, so mtx is free between looks and another thread
// can signal the child. The child is checked before the deadline, so an ms of 0 still looks once.
int ChildPrograms::wait(pid_t pid, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(mtx);
            Child* child = find(pid);
            if (child == nullptr) return STILL_RUNNING;
            if (reap(*child, false)) return child->status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return STILL_RUNNING;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildPrograms::running(pid_t pid) {
    std::lock_guard<std::mutex> hold(mtx);
    Child* child = find(pid);
    return child != nullptr && !reap(*child, false);
}

// The kill comes before the blocking reap, which would otherwise wait for the program's own end.
// Records stay in the set, so a later wait() still gets the status and a second call skips them.
void ChildPrograms::stopAll() {
    std::lock_guard<std::mutex> hold(mtx);
    for (Child& child : children) {
        if (reap(child, false)) continue;
        kill(child.pid, SIGKILL);
        reap(child, true);
    }
}

}  // namespace qvharness
