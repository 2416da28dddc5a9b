// The programs a test starts: each from an argument vector (fork and exec,
// no shell), and each ended by its pid when the test is done, so a test
// ends exactly the programs it started and reaps every one of them. The
// owner deletes the set from the thread that started the programs (the
// test's main thread: a child dies with the thread that forked it, so a
// program never outlives a test that crashed). Calls are serialised by an
// internal mutex.
#ifndef QV_TESTS_HARNESS_CHILD_PROGRAMS_H
#define QV_TESTS_HARNESS_CHILD_PROGRAMS_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace qvharness {

struct ProgramOptions {
    // Files the program's standard output and error go to (created or
    // truncated); empty: the test's own.
    std::string output;
    std::string errors;
    // "NAME=value" entries added to (or replacing those of) the test's
    // environment.
    std::vector<std::string> environment;
};

class ChildPrograms {
public:
    // wait() and exitStatus(): a child ended by a signal reads SIGNALLED +
    // the signal number; a child still running after the wait, STILL_RUNNING.
    enum { SIGNALLED = 1000, STILL_RUNNING = -1 };

    ChildPrograms() {}
    // stopAll().
    ~ChildPrograms();
    ChildPrograms(const ChildPrograms&) = delete;
    ChildPrograms& operator=(const ChildPrograms&) = delete;

    // Starts argv[0] (a path) with the arguments; everything the child
    // needs is built before the fork. The pid, or -1 with errno set. A
    // program that cannot be executed ends with 127 after a line on its
    // standard error.
    pid_t start(const std::vector<std::string>& argv, const ProgramOptions& options = {});
    // The same in another network namespace: the child joins the one of
    // `network_namespace` (a file such as /proc/<pid>/ns/net) before it
    // executes the program; -1 when that file cannot be opened.
    pid_t startIn(const std::string& network_namespace, const std::vector<std::string>& argv,
                  const ProgramOptions& options = {});
    // Sends `sig` to a child of this set that has not been reaped; false
    // for any other pid.
    bool signal(pid_t pid, int sig);
    // Waits at most `ms` for the child to end and reaps it: its exit code
    // (or SIGNALLED + signal), STILL_RUNNING when it goes on, or
    // STILL_RUNNING too for a pid this set did not start.
    int wait(pid_t pid, int ms);
    bool running(pid_t pid);
    // Kills (SIGKILL) every child still running and reaps them all.
    void stopAll();

private:
    struct Child {
        pid_t pid;
        bool reaped;
        int status;  // as wait() gives it, once reaped
    };
    // The child of `pid` in this set (mtx held), null when none.
    Child* find(pid_t pid);
    // Reaps it when it has ended (mtx held): true when reaped.
    bool reap(Child& child, bool block);

    std::mutex mtx;
    std::vector<Child> children;
};

}  // namespace qvharness

#endif
