// The process manager: starts the framework's children and reaps exactly
// those (waitpid on each pid it started, never on "any child"), so that a
// child of a popen or system of the program's own is never taken from it.
// Its fork, signals and waits go through the process's Env (thread/Env.h).
// Process::manager holds the program's one manager. Its table of children is
// guarded by an internal mutex; every member may be called from any thread.
// The virtual hooks lock/unlock/ready bracket each spawn for subclasses;
// their defaults only make sure init() ran.
#ifndef QV_UTIL_PROCESS_MGR_H
#define QV_UTIL_PROCESS_MGR_H

#include "thread/Condition.h"
#include "thread/Mutex.h"
#include "util/UiList.h"

class Process;
class SynchronizationEvent;
struct ChildEntry;

class ProcessMgr {
public:
    ProcessMgr();
    virtual ~ProcessMgr();
    ProcessMgr(const ProcessMgr&) = delete;
    ProcessMgr& operator=(const ProcessMgr&) = delete;

    // Once: sets did_init and routes SIGCHLD to Process::handle through
    // Thread::register_signal_handler. Later calls do nothing.
    virtual void init();
    virtual void lock() { init(); }
    virtual void lock_in_destructor() {}
    virtual void unlock() {}
    virtual void ready() {}
    virtual int initial_code() { return 0; }
    // Starts the child of `p` from p's ProcessArgs: fork, and in the child
    // set_up_fds, initialize, execIt, exec_failure, _exit(127). Returns the
    // child's pid, or -1 with errno set.
    virtual int spawn(Process* p);
    // The fork alone, for a Process that runs its own child side (it calls
    // set_up_fds itself): makes the pipes of p's descriptor slots, forks and
    // records the child for reaping before anyone can reap it (the SIGCHLD
    // route made first, as init does). The parent
    // gets the pid (its descriptor slots filled), the child 0 (with its
    // signal mask cleared and SIGPIPE at its default), -1 with errno set on
    // failure.
    virtual int fork(Process* p);
    // Posts a child's exit event with its wait status.
    virtual void post(SynchronizationEvent* event, int status);

    // Reaps every recorded child that has ended: sets its Process's pid to -1
    // and its wait status, calls terminated(), then posts the exit event, on
    // the calling thread. Process::handle calls it.
    void reap();
    // Sends a signal to p's child under the table lock, so its pid cannot be
    // reaped and reused meanwhile.
    int signalChild(Process* p, int sig);
    // The same to the process group the child leads (a child that made
    // itself a group leader, as a step's tasks are started).
    int signalGroup(Process* p, int sig);
    // From ~Process: detaches p from its children (reaped later without
    // hooks) and waits while another thread runs p's hooks.
    void forget(Process* p);
    // Children recorded and not yet reaped.
    int running();

    int did_init;

private:
    Mutex table_mtx;
    Condition dispatched;          // signalled when a reaped child's hooks are done
    UiList<ChildEntry> children;   // started, not yet reaped
    UiList<ChildEntry> reaped;     // reaped, hooks running
};

#endif
