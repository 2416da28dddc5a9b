/*
 * Runs worker threads under one process-wide count, so that a shutdown can refuse new ones and
 * wait for the rest. Each start overload packs its function and arguments into a heap Work, which
 * startWork counts in before the thread exists and run counts out after the function returns. The
 * count and the closed flag share one lock. Call close() before waitIdle(), since a count of 0
 * does not by itself stop a later start.
 */
#include "ScheddWorkers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "HoldPoint.h"

namespace {

// Never destroyed: a worker that ends while the process exits must not
// meet a destroyed lock or condition.
struct Workers {
    std::mutex lock;
    std::condition_variable ended;
    bool closed = false;
    int active = 0;
};

Workers& workers() {
    static Workers* w = new Workers;
    return *w;
}

// One of the three function pointers is set and picks the call in run; the vector form carries its
// argv in arg1.
struct Work {
    void (*one)(void*);
    void (*two)(void*, void*);
    void (*vector)(int, char**);
    int argc;
    void* arg1;
    void* arg2;
    std::string name;
};

// The closed test and the increment share one hold of the lock, so once close() returns every
// admitted worker is already counted.
bool enter() {
    Workers& w = workers();
    std::lock_guard<std::mutex> held(w.lock);
    if (w.closed) return false;
    ++w.active;
    return true;
}

void leave() {
    Workers& w = workers();
    std::lock_guard<std::mutex> held(w.lock);
    --w.active;
    w.ended.notify_all();
}

void run(void* w) {
    Work* work = static_cast<Work*>(w);
    // A test holds a worker here to end the daemon while it runs.
    HoldPoint::reach(work->name.c_str());
    if (work->one != nullptr) work->one(work->arg1);
    else if (work->two != nullptr) work->two(work->arg1, work->arg2);
    else work->vector(work->argc, static_cast<char**>(work->arg1));
    // The count drops last, because at 0 a waiter in waitIdle() may go on.
    delete work;
    leave();
}

int startWork(ThreadAttrs& attrs, Work* work, int control, const char* name) {
    work->name = name != nullptr ? name : "";
    if (!enter()) {
        delete work;
        return Thread::NOT_STARTED;
    }
    // Once the thread starts, run owns work and may already have deleted it; only a negative rc
    // leaves it, and the count, to be undone here.
    int rc = Thread::start(attrs, run, work, control, name);
    if (rc < 0) {
        delete work;
        leave();
    }
    return rc;
}

}  // namespace

int ScheddWorkers::start(ThreadAttrs& attrs, void (*fn)(void*), void* arg, int control, const char* name) {
    return startWork(attrs, new Work{fn, nullptr, nullptr, 0, arg, nullptr, ""}, control, name);
}

int ScheddWorkers::start(ThreadAttrs& attrs, void (*fn)(void*, void*), void* arg1, void* arg2, int control,
                         const char* name) {
    return startWork(attrs, new Work{nullptr, fn, nullptr, 0, arg1, arg2, ""}, control, name);
}

int ScheddWorkers::start(void (*fn)(void*), void* arg, int control, const char* name) {
    return start(Thread::default_attrs, fn, arg, control, name);
}

int ScheddWorkers::start(void (*fn)(void*, void*), void* arg1, void* arg2, int control, const char* name) {
    return start(Thread::default_attrs, fn, arg1, arg2, control, name);
}

int ScheddWorkers::start(void (*fn)(int, char**), int argc, char** argv, int control, const char* name) {
    return startWork(Thread::default_attrs, new Work{nullptr, nullptr, fn, argc, argv, nullptr, ""}, control, name);
}

void ScheddWorkers::close() {
    Workers& w = workers();
    std::lock_guard<std::mutex> held(w.lock);
    w.closed = true;
}

bool ScheddWorkers::waitIdle(int ms) {
    Workers& w = workers();
    std::unique_lock<std::mutex> held(w.lock);
    return w.ended.wait_for(held, std::chrono::milliseconds(ms), [&w] { return w.active == 0; });
}

int ScheddWorkers::running() {
    Workers& w = workers();
    std::lock_guard<std::mutex> held(w.lock);
    return w.active;
}
