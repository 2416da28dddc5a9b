#include "ScheddWorkers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "HoldPoint.h"

namespace {

std::mutex workersLock;
std::condition_variable workerEnded;
bool closed = false;
int active = 0;

struct Work {
    void (*one)(void*);
    void (*two)(void*, void*);
    void (*vector)(int, char**);
    int argc;
    void* arg1;
    void* arg2;
    std::string name;
};

bool enter() {
    std::lock_guard<std::mutex> held(workersLock);
    if (closed) return false;
    ++active;
    return true;
}

void leave() {
    {
        std::lock_guard<std::mutex> held(workersLock);
        --active;
    }
    workerEnded.notify_all();
}

void run(void* w) {
    Work* work = static_cast<Work*>(w);
    // A test holds a worker here to end the daemon while it runs.
    HoldPoint::reach(work->name.c_str());
    if (work->one != nullptr) work->one(work->arg1);
    else if (work->two != nullptr) work->two(work->arg1, work->arg2);
    else work->vector(work->argc, static_cast<char**>(work->arg1));
    delete work;
    leave();
}

int startWork(ThreadAttrs& attrs, Work* work, int control, const char* name) {
    work->name = name != nullptr ? name : "";
    if (!enter()) {
        delete work;
        return Thread::NOT_STARTED;
    }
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
    std::lock_guard<std::mutex> held(workersLock);
    closed = true;
}

bool ScheddWorkers::waitIdle(int ms) {
    std::unique_lock<std::mutex> held(workersLock);
    return workerEnded.wait_for(held, std::chrono::milliseconds(ms), [] { return active == 0; });
}

int ScheddWorkers::running() {
    std::lock_guard<std::mutex> held(workersLock);
    return active;
}
