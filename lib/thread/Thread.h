// A framework thread: started by name through Thread::start, it carries the
// per-thread state the framework needs (the peer machine and transaction it
// serves, its hold on the global control lock). The framework owns every
// Thread object and deletes it when its body returns; the origin thread's
// object (the process's main thread) lives as long as the process.
//
// The global control lock is a baton: a controlled thread holds it only while
// it works. Every framework wait (Semaphore, Condition, Event, Mutex
// contention, Timer::selectDelay, BlockingScope) gives it up for the time of
// the wait and takes it back afterwards, so controlled threads run one at a
// time without deadlocking against the locks they wait for.
#ifndef QV_THREAD_THREAD_H
#define QV_THREAD_THREAD_H

#include "thread/ThreadAttrs.h"

class Machine;
class TransAction;

// The handler of a signal registered with Thread::register_signal_handler.
typedef void (*SignalHandler)(int sig);

class Thread {
public:
    // Bits of the control argument of start.
    enum control_code {
        UNCONTROLLED_THREAD = 0,
        CONFIG_LOCK_AT_STARTUP = 0,
        CONTROLLED_THREAD = 1,          // works holding the global control lock
        NO_CONFIG_LOCK_AT_STARTUP = 2,  // starts without the configuration lock
    };
    // The result of start when no thread was started (nothing is logged).
    enum { NOT_STARTED = -99 };

    // Starts fn on a new thread. Returns the new thread's number (0 or
    // more), NOT_STARTED (-99) when no thread was started, or minus the
    // errno of the failed creation (logged always). Success is logged under
    // D_THREAD. Without NO_CONFIG_LOCK_AT_STARTUP the new thread holds
    // the configuration lock shared before fn runs, and the framework drops
    // any hold the thread still has on it when fn returns. `name` is copied;
    // it may be null. Never throws.
    static int start(ThreadAttrs& attrs, void (*fn)(void*), void* arg, int control,
                     const char* name);
    static int start(ThreadAttrs& attrs, void (*fn)(void*, void*), void* arg1, void* arg2,
                     int control, const char* name);
    static int start(ThreadAttrs& attrs, void (*fn)(int, char**), int argc, char** argv,
                     int control, const char* name);
    // The same with Thread::default_attrs.
    static int start(void (*fn)(void*), void* arg, int control, const char* name);
    static int start(void (*fn)(void*, void*), void* arg1, void* arg2, int control,
                     const char* name);
    static int start(void (*fn)(int, char**), int argc, char** argv, int control,
                     const char* name);

    // The calling thread's object: a thread started by start, or the origin
    // thread; null for any other thread.
    static Thread* getThread();
    // The number of the calling thread, for every thread, framework or not;
    // locks record their write holder by it. Never -1.
    static int currentThreadId();

    // The global control lock of the calling thread. gainControl returns 1
    // when it took the lock and 0 when the thread held it already;
    // loseControl returns 1 when it released it and 0 when the thread did not
    // hold it.
    static int gainControl();
    static int loseControl();
    static bool holdsControl();

    // Waits until every thread started so far has reached its body, that
    // is, holds what its control bits say it starts with. While
    // bypass_controllled_threads is nonzero, controlled threads (which may
    // queue for the global control lock a long time) are not waited for.
    // Call it holding neither the configuration lock for write nor anything
    // a starting thread takes.
    static void synchronize();
    static int bypass_controllled_threads;  // set on the main thread at start-up

    // The number of running framework threads (the origin thread included).
    static int active_thread_count();

    // Routes sig to handler. In a process with a signal thread the handler
    // runs on a thread of its own, started for each delivery without the
    // configuration lock; in a single-threaded process it runs from the
    // dispatcher (SignalEvents::dispatch). Returns 0; -1 for a signal that
    // cannot be caught, or, with a signal thread, one it does not receive
    // (SignalThread::asyncSignals).
    static int register_signal_handler(int sig, SignalHandler handler);
    // Makes the process ignore sig (SIGPIPE). Returns 0, -1 for a bad signal.
    static int ignore_signal(int sig);

    static Thread* origin_thread;    // the process's main thread
    static ThreadAttrs default_attrs;

    int threadId() const { return number; }
    const char* name() const { return thread_name; }
    int control() const { return control_bits; }

    // Per-thread state, read and written only by the thread itself.
    // The machine at the other end of the transaction the thread serves
    // (no reference is held: the transaction holds the machine).
    Machine* remoteMachine() const { return remote_machine; }
    void remoteMachine(Machine* machine) { remote_machine = machine; }
    // The transaction the thread runs; set returns the one it replaces, which
    // the caller gives back with restore when its own run ends.
    TransAction* transaction() const { return running_transaction; }
    TransAction* setTransaction(TransAction* t) {
        TransAction* previous = running_transaction;
        running_transaction = t;
        return previous;
    }
    void restoreTransaction(TransAction* previous) { running_transaction = previous; }

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

private:
    Thread(int number, int control, const char* name);
    ~Thread();

    static int create(ThreadAttrs& attrs, Thread* thread, const char* signature);
    static void* run(void* self);

    int number;
    int control_bits;
    char* thread_name;
    Machine* remote_machine = nullptr;
    TransAction* running_transaction = nullptr;

    // The body and its arguments, one of the three forms.
    void (*body1)(void*) = nullptr;
    void (*body2)(void*, void*) = nullptr;
    void (*body3)(int, char**) = nullptr;
    void* arg1 = nullptr;
    void* arg2 = nullptr;
    int argc = 0;
    char** argv = nullptr;

    friend class ThreadRegistry;
};

#endif
