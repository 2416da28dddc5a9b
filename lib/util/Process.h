// A child process the framework starts and reaps. A subclass customises the
// child through the hooks (initialize and exec_failure run in the child,
// between fork and exec, and may only make async-signal-safe calls; a
// failing child ends with _exit) and learns of its end through terminated().
// Whoever creates a Process deletes it; delete it before it starts a child,
// or once its exit has been handled (its exit event was posted, or
// terminated() has run). A Process deleted while its child runs lets the
// child be reaped without hooks. One thread starts a given Process at a time.
#ifndef QV_UTIL_PROCESS_H
#define QV_UTIL_PROCESS_H

#include <atomic>

#include "util/ProcessArgs.h"

class FileDesc;
class ProcessMgr;
class SynchronizationEvent;
class string;

class Process {
public:
    Process();
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Hooks a subclass overrides: the first four run in the child as it
    // starts, terminated in the parent once the child has ended.
    // In the child: runs the program; returns only when that failed.
    // The default execs args->_command with args->_arg_array (and the
    // environment when one was given).
    virtual int execIt();
    // In the child: the framework could not put the descriptors in place.
    virtual void init_failure() {}
    // In the child, after the descriptors are in place, before execIt.
    virtual void initialize() {}
    // In the child, after execIt returned; errno is execIt's. The framework
    // then writes its own line to descriptor 2 and ends the child (127).
    virtual void exec_failure() {}
    // In the parent, on the thread that reaped the child (the signal
    // thread's handler, or the dispatcher of a single-threaded process),
    // before the exit event is posted. It may delete this Process; the exit
    // event is then not posted.
    virtual void terminated() {}

    // Starting a child. The exit event (may be null) is posted when the child
    // has ended: an Event with the child's wait status, any other event with
    // post_ready. `fds` is an array of three slots (see ProcessArgs), or null
    // to keep the parent's 0-2. A command line is split into arguments at
    // blanks (ArgList::make), argument 0 included; no shell reads it.
    // open returns 0, or -1 with errno set; spawnve and spawnl the child's
    // pid, or -1 with errno set.
    int open(SynchronizationEvent* exit_event, FileDesc** fds, const char* path, const char* const* argv);
    int open(SynchronizationEvent* exit_event, FileDesc** fds, const char* path, const char* command_line);
    int open(FileDesc** fds, const char* path, const char* const* argv);
    int open(FileDesc** fds, const char* path, const char* command_line);
    int spawnve(SynchronizationEvent* exit_event, int descriptor_count, FileDesc** fds, const char* path,
                const char* const* argv, const char* const* envp);
    // The arguments after `path` end with a null pointer.
    int spawnl(SynchronizationEvent* exit_event, int descriptor_count, FileDesc** fds, const char* path,
               const char* arg0, ...);

    // In the child: puts the handed descriptors onto 0, 1, ... (ProcessMgr::
    // fork prepared them). 0, or -1 with errno. Async-signal-safe.
    int set_up_fds();
    // In the child, for an execIt override: runs argument 0 as a /bin/sh
    // script with the other arguments as its positional parameters
    // (sh -c '<argument 0> "$@"' sh <argument 1> ...), so that no argument
    // is ever read as shell text. Returns only when the exec failed.
    int execShell();
    // In the child: formats (the ChildSafe subset of printf: %s %d %u %x with
    // l/ll, %c, %m for errno's text) and writes one line to descriptor 2.
    static void childMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Sends `sig` to the running child: kill(2)'s result; -1 with ESRCH when
    // no child runs. The pid cannot be reused meanwhile: reaping waits.
    int kill(int sig);
    // The same to the child's process group (a child that leads one).
    int killGroup(int sig);
    // Reads what a child wrote to `fd` (its standard error) until end of
    // file, or for at most `timeout` seconds when it is above 0, appends it
    // to `text` and logs it line by line as "<label>: <line>". Returns the
    // number of bytes read, or -1 with errno when reading failed.
    static int reportStdErr(FileDesc* fd, const char* label, int timeout, string& text);

    // The SIGCHLD handler (ProcessMgr::init registers it): reaps the
    // framework's children that have ended, and only those.
    static void handle(int sig);

    // -1 before the first child and after it ended; the pid while it runs.
    int pid() const { return child_pid.load(); }
    // The wait status of the last child that ended (-1 when another waiter
    // reaped it first), 0 before.
    int waitStatus() const { return wait_status.load(); }

    // The process manager of the program; a program may install its own
    // before it starts any child. Never deleted.
    static ProcessMgr* manager;

protected:
    // Replaces the spawn record (the old one is deleted).
    void setArgs(ProcessArgs* replacement);
    ProcessArgs* args = nullptr;  // owned

private:
    friend class ProcessMgr;
    int start(ProcessArgs* prepared, const char* path, const char* const* argv, const char* const* envp);

    std::atomic<int> child_pid{-1};   // written under the manager's table lock
    std::atomic<int> wait_status{0};
};

#endif
