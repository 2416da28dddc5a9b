/*
 * Starts, numbers, counts and ends the framework's threads. The start overloads fill a Thread with
 * a function and its arguments and pass it to create, which registers it and calls pthread_create
 * with the asynchronous signals blocked. The new thread enters run, which takes the locks its
 * control bits ask for, reports that it has reached the body, calls it, then gives up control and
 * the configuration lock and deletes the Thread. ThreadRegistry keeps the counts under one mutex,
 * and synchronize waits on them.
 */
#include "thread/Thread.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ThreadState.h"
#include "thread/BlockingScope.h"
#include "thread/SemaphoreConfig.h"
#include "thread/SignalThread.h"
#include "util/Dprintf.h"

namespace {

std::atomic<int> next_number{0};

}  // namespace

ThreadState& threadState() {
    thread_local ThreadState state;
    return state;
}

int newThreadNumber() { return next_number.fetch_add(1); }

// The running framework threads and the started ones that have not reached
// their body yet (for synchronize).
class ThreadRegistry {
public:
    // Called before pthread_create, so the new thread's reachedBody and removed cannot take a
    // count below zero.
    static void added(Thread* t) {
        pthread_mutex_lock(&mtx);
        ++active;
        ++starting;
        if (!(t->control_bits & Thread::CONTROLLED_THREAD)) ++starting_uncontrolled;
        pthread_mutex_unlock(&mtx);
    }
    static void reachedBody(Thread* t) {
        pthread_mutex_lock(&mtx);
        --starting;
        if (!(t->control_bits & Thread::CONTROLLED_THREAD)) --starting_uncontrolled;
        pthread_cond_broadcast(&cnd);
        pthread_mutex_unlock(&mtx);
    }
    // A thread that never ran (creation failed) or whose body returned.
    static int removed(Thread* t, bool ran) {
        pthread_mutex_lock(&mtx);
        --active;
        // When pthread_create failed, reachedBody will never come, so the starting counts are
        // undone here and the waiters woken.
        if (!ran) {
            --starting;
            if (!(t->control_bits & Thread::CONTROLLED_THREAD)) --starting_uncontrolled;
            pthread_cond_broadcast(&cnd);
        }
        int left = active;
        pthread_mutex_unlock(&mtx);
        return left;
    }
    static int count() {
        pthread_mutex_lock(&mtx);
        int n = active;
        pthread_mutex_unlock(&mtx);
        return n;
    }
    static void waitStarted(bool uncontrolled_only) {
        BlockingScope blocked;
        pthread_mutex_lock(&mtx);
        // Tested again after each wake-up, since a broadcast comes for a single thread's progress;
        // threads started meanwhile are waited for as well.
        while ((uncontrolled_only ? starting_uncontrolled : starting) > 0)
            pthread_cond_wait(&cnd, &mtx);
        pthread_mutex_unlock(&mtx);
    }
    // The main thread does not pass through create or run, so its Thread is made and counted here,
    // as active but never as starting.
    static Thread* makeOrigin() {
        Thread* origin = new Thread(newThreadNumber(), Thread::UNCONTROLLED_THREAD, "origin");
        threadState().self = origin;
        threadState().number = origin->number;
        pthread_mutex_lock(&mtx);
        ++active;
        pthread_mutex_unlock(&mtx);
        return origin;
    }

private:
    static pthread_mutex_t mtx;
    static pthread_cond_t cnd;
    static int active;
    static int starting;
    static int starting_uncontrolled;
};

pthread_mutex_t ThreadRegistry::mtx = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t ThreadRegistry::cnd = PTHREAD_COND_INITIALIZER;
int ThreadRegistry::active = 0;
int ThreadRegistry::starting = 0;
int ThreadRegistry::starting_uncontrolled = 0;

ThreadAttrs Thread::default_attrs;
int Thread::bypass_controllled_threads = 0;
// Made while the library loads, on the process's main thread.
Thread* Thread::origin_thread = ThreadRegistry::makeOrigin();

Thread::Thread(int n, int control, const char* name)
    : number(n), control_bits(control), thread_name(strdup(name ? name : "")) {}

Thread::~Thread() { free(thread_name); }

Thread* Thread::getThread() { return threadState().self; }

// A thread the framework did not start has no number yet; it gets one at its first call and keeps
// it, while getThread still gives null for it.
int Thread::currentThreadId() {
    ThreadState& me = threadState();
    if (me.number < 0) me.number = newThreadNumber();
    return me.number;
}

int Thread::active_thread_count() { return ThreadRegistry::count(); }

void Thread::synchronize() { ThreadRegistry::waitStarted(bypass_controllled_threads != 0); }

// Takes ownership of t: run deletes it, or this method does when creation fails. Gives the
// thread's number, or the negated error, so EAGAIN, 11 on Linux, comes back as -11.
int Thread::create(ThreadAttrs& attrs, Thread* t, const char* signature) {
    int number = t->number;  // t may be gone as soon as it runs
    ThreadRegistry::added(t);

    // Created with the asynchronous signals blocked, so that only the
    // signal thread receives them.
    sigset_t async, old;
    SignalThread::asyncSignals(&async);
    pthread_sigmask(SIG_BLOCK, &async, &old);
    pthread_t id;
    int rc = pthread_create(&id, &attrs.attr, &Thread::run, t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    if (rc != 0) {
        int left = ThreadRegistry::removed(t, false);
        delete t;
        dprintfx(D_ALWAYS, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                 signature, left, strerror(rc));
        return -rc;
    }
    // Checked first because count takes the registry's mutex. A short thread may already be gone
    // from the number printed.
    if (dprintf_enabled(D_THREAD))
        dprintfx(D_THREAD, "%s: Allocated new thread, running thread count = %d\n", signature,
                 ThreadRegistry::count());
    return number;
}

void* Thread::run(void* self) {
    Thread* t = static_cast<Thread*>(self);
    ThreadState& me = threadState();
    me.self = t;
    me.number = t->number;

    if (!(t->control_bits & NO_CONFIG_LOCK_AT_STARTUP)) SemaphoreConfig::theConfigLock().pr();
    if (t->control_bits & CONTROLLED_THREAD) gainControl();
    // Reported after the locks are taken, so synchronize returns only once the threads it waits
    // for have got them. With bypass_controllled_threads set it does not wait for controlled ones.
    ThreadRegistry::reachedBody(t);

    // start sets one body and refuses a null function, so when the first two are null the third is
    // set.
    if (t->body1) t->body1(t->arg1);
    else if (t->body2) t->body2(t->arg1, t->arg2);
    else t->body3(t->argc, t->argv);

    loseControl();
    // A body that returns still holding the configuration lock would stop
    // every reconfiguration for good.
    SemaphoreConfig::theConfigLock().releaseAll(t->number);
    ThreadRegistry::removed(t, true);
    // Cleared before the delete, so getThread on this thread cannot return a freed object.
    me.self = nullptr;
    delete t;
    return nullptr;
}

int Thread::start(ThreadAttrs& attrs, void (*fn)(void*), void* arg, int control,
                  const char* name) {
    if (!fn) return NOT_STARTED;
    Thread* t = new Thread(newThreadNumber(), control, name);
    t->body1 = fn;
    t->arg1 = arg;
    return create(attrs, t, "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*)");
}

int Thread::start(ThreadAttrs& attrs, void (*fn)(void*, void*), void* arg1, void* arg2,
                  int control, const char* name) {
    if (!fn) return NOT_STARTED;
    Thread* t = new Thread(newThreadNumber(), control, name);
    t->body2 = fn;
    t->arg1 = arg1;
    t->arg2 = arg2;
    return create(attrs, t,
                  "static int Thread::start(ThreadAttrs&, void (*)(void*, void*), void*, void*, int, char*)");
}

int Thread::start(ThreadAttrs& attrs, void (*fn)(int, char**), int argc, char** argv, int control,
                  const char* name) {
    if (!fn) return NOT_STARTED;
    Thread* t = new Thread(newThreadNumber(), control, name);
    t->body3 = fn;
    t->argc = argc;
    // Only the pointer is kept, so argv must stay valid until the body is done with it.
    t->argv = argv;
    return create(attrs, t,
                  "static int Thread::start(ThreadAttrs&, void (*)(int, char**), int, char**, int, char*)");
}

int Thread::start(void (*fn)(void*), void* arg, int control, const char* name) {
    return start(default_attrs, fn, arg, control, name);
}

int Thread::start(void (*fn)(void*, void*), void* arg1, void* arg2, int control, const char* name) {
    return start(default_attrs, fn, arg1, arg2, control, name);
}

int Thread::start(void (*fn)(int, char**), int argc, char** argv, int control, const char* name) {
    return start(default_attrs, fn, argc, argv, control, name);
}
