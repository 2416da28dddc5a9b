#include "util/ProcessMgr.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "ChildSafe.h"
#include "fwork/FileDesc.h"
#include "thread/Env.h"
#include "thread/Event.h"
#include "thread/Thread.h"
#include "util/Process.h"

// One child the manager started. The lists own their entries.
struct ChildEntry {
    int pid;
    Process* process;             // null once the Process was deleted
    SynchronizationEvent* event;  // null likewise
    int status;
    int dispatcher;  // the thread running its hooks, once reaped
};

namespace {

// Before anything else in a new child, which the parent forked with every
// signal blocked: a threaded parent blocks the asynchronous signals in every
// thread and ignores SIGPIPE, and a program must not start with either. The
// parent's handlers go first, as the program's exec would take them: a
// signal meant for the program that comes before it runs (a vacate just
// after the start) acts on the child as on the program, instead of running
// a handler of the parent's there and being lost.
void resetChildSignals() {
    ChildSafe::markFrameworkChild();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction held;
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &held) != 0) continue;
        bool handled = (held.sa_flags & SA_SIGINFO) ? held.sa_sigaction != nullptr
                                                      : held.sa_handler != SIG_DFL && held.sa_handler != SIG_IGN;
        if (handled || sig == SIGPIPE) sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void failChild(const char* message, const char* what, int err) {
    char text[2048];
    size_t n = ChildSafe::format(text, sizeof text, "%s%s: errno=%d [%s]\n", message ? message : "process",
                                 what, err, ChildSafe::errorText(err));
    ChildSafe::writeAll(2, text, n);
    _exit(127);
}

}  // namespace

ProcessMgr::ProcessMgr() : did_init(0), dispatched(table_mtx) {}

ProcessMgr::~ProcessMgr() {
    while (ChildEntry* e = children.delete_first()) delete e;
    while (ChildEntry* e = reaped.delete_first()) delete e;
}

void ProcessMgr::init() {
    MutexLock held(table_mtx);
    if (did_init) return;
    did_init = 1;
    // Under the lock, so that no child is started before the route exists.
    Thread::register_signal_handler(SIGCHLD, Process::handle);
}

int ProcessMgr::spawn(Process* p) {
    lock();
    int pid = fork(p);
    if (pid == 0) {
        ProcessArgs* a = p->args;
        if (p->set_up_fds() != 0) {
            int err = errno;
            p->init_failure();
            failChild(a->exec_message, ": cannot set up its descriptors", err);
        }
        p->initialize();
        p->execIt();
        int err = errno;
        p->exec_failure();
        failChild(a->exec_message, "", err);
    }
    int err = errno;
    unlock();
    if (pid > 0) ready();
    errno = err;
    return pid;
}

int ProcessMgr::fork(Process* p) {
    // A child started by fork alone is reaped too, also when it is the
    // process's first (a recovering starter's epilog).
    init();
    ProcessArgs* a = p ? p->args : nullptr;
    if (!a) {
        errno = EINVAL;
        return -1;
    }
    int n = a->_descriptor_count > 0 ? a->_descriptor_count : 0;
    if (n > 0 && !a->_descriptor_array) {
        errno = EINVAL;
        return -1;
    }
    free(a->child_fds);
    free(a->spare_fds);
    a->child_fds = nullptr;
    a->spare_fds = nullptr;
    int* parent_ends = nullptr;
    if (n > 0) {
        a->child_fds = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(n)));
        a->spare_fds = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(n)));
        parent_ends = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(n)));
        if (!a->child_fds || !a->spare_fds || !parent_ends) {
            free(parent_ends);
            errno = ENOMEM;
            return -1;
        }
    }
    // The pipes made so far are closed again on every failure.
    auto closePipes = [&](int made) {
        int err = errno;
        for (int i = 0; i < made; ++i) {
            if (parent_ends[i] < 0) continue;
            close(parent_ends[i]);
            close(a->child_fds[i]);
        }
        free(parent_ends);
        errno = err;
    };
    for (int i = 0; i < n; ++i) {
        FileDesc* given = a->_descriptor_array[i];
        parent_ends[i] = -1;
        if (given) {
            if (given->fd() < 0) {
                closePipes(i);
                errno = EBADF;
                return -1;
            }
            a->child_fds[i] = given->fd();
            continue;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            closePipes(i);
            return -1;
        }
        // Slot 0 is the child's input; every other slot is an output.
        a->child_fds[i] = i == 0 ? ends[0] : ends[1];
        parent_ends[i] = i == 0 ? ends[1] : ends[0];
    }

    ChildEntry* entry = new ChildEntry{-1, p, a->_sync_event, 0, -1};
    // The child is recorded before the lock is released, so a reaper that
    // runs at once already finds it.
    // Every signal waits while the child sets its handlers back.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    table_mtx.lock();
    pid_t pid = Env::current().forkChild(*a);
    if (pid == 0) {
        resetChildSignals();
        return 0;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        int err = errno;
        table_mtx.unlock();
        delete entry;
        errno = err;
        closePipes(n);
        return -1;
    }
    entry->pid = pid;
    children.insert_last(entry);
    p->child_pid.store(pid);
    table_mtx.unlock();

    for (int i = 0; i < n; ++i) {
        if (parent_ends[i] < 0) continue;
        close(a->child_fds[i]);
        a->_descriptor_array[i] = new FileDesc(parent_ends[i]);
    }
    free(parent_ends);
    return pid;
}

void ProcessMgr::post(SynchronizationEvent* event, int status) {
    if (Event* e = dynamic_cast<Event*>(event)) e->post(status);
    else event->post_ready();
}

void ProcessMgr::reap() {
    UiList<ChildEntry> ended;
    int me = Thread::currentThreadId();
    table_mtx.lock();
    Env& env = Env::current();
    UiList<ChildEntry>::cursor_t cursor = nullptr;
    for (ChildEntry* e = children.next(cursor); e; e = children.next(cursor)) {
        int status = 0;
        pid_t r = env.collectChild(e->pid, &status);
        if (r == e->pid) {
            e->status = status;
            ended.insert_last(e);
        } else if (r < 0 && errno == ECHILD) {
            // Someone else waited for it (a wait for any child): no status.
            e->status = -1;
            ended.insert_last(e);
        }
    }
    cursor = nullptr;
    for (ChildEntry* e = ended.next(cursor); e; e = ended.next(cursor)) {
        children.delete_elem(e);
        reaped.insert_last(e);
        e->dispatcher = me;
        if (e->process) {
            int expected = e->pid;
            e->process->child_pid.compare_exchange_strong(expected, -1);
            e->process->wait_status.store(e->status);
        }
    }
    table_mtx.unlock();

    while (ChildEntry* e = ended.delete_first()) {
        // terminated() may delete the Process; forget() then clears the
        // entry's pointers, on this same thread.
        if (e->process) e->process->terminated();
        if (e->event) post(e->event, e->status);
        table_mtx.lock();
        reaped.delete_elem(e);
        dispatched.broadcast();
        table_mtx.unlock();
        delete e;
    }
}

int ProcessMgr::signalChild(Process* p, int sig) {
    MutexLock held(table_mtx);
    int pid = p->child_pid.load();
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return Env::current().signal(pid, sig);
}

int ProcessMgr::signalGroup(Process* p, int sig) {
    MutexLock held(table_mtx);
    int pid = p->child_pid.load();
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return Env::current().signal(-pid, sig);
}

void ProcessMgr::forget(Process* p) {
    int me = Thread::currentThreadId();
    MutexLock held(table_mtx);
    UiList<ChildEntry>::cursor_t cursor = nullptr;
    for (ChildEntry* e = children.next(cursor); e; e = children.next(cursor)) {
        if (e->process != p) continue;
        e->process = nullptr;
        e->event = nullptr;
    }
    for (;;) {
        bool busy = false;
        cursor = nullptr;
        for (ChildEntry* e = reaped.next(cursor); e; e = reaped.next(cursor)) {
            if (e->process != p) continue;
            if (e->dispatcher == me) {
                e->process = nullptr;
                e->event = nullptr;
            } else {
                busy = true;
            }
        }
        if (!busy) return;
        dispatched.wait();
    }
}

int ProcessMgr::running() {
    MutexLock held(table_mtx);
    return children.size();
}
