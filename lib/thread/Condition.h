// A condition variable over a framework Mutex. The caller holds the mutex
// around wait and timed_wait, which release it while waiting (and give up the
// global control lock for the wait) and hold it again on return; as with any
// condition, the caller re-tests its predicate in a loop. The Mutex must
// outlive the Condition.
#ifndef QV_THREAD_CONDITION_H
#define QV_THREAD_CONDITION_H

#include "thread/Mutex.h"

class CondInternal {
public:
    virtual ~CondInternal() {}
    virtual int wait() = 0;
    virtual int timed_wait(int ms) = 0;
    virtual int signal() = 0;
    virtual int broadcast() = 0;
};

class Condition {
public:
    explicit Condition(Mutex& mutex);
    ~Condition() {
        if (internal_cnd) delete internal_cnd;
    }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    int wait() { return internal_cnd->wait(); }
    // Waits at most ms milliseconds: 0 when woken, ETIMEDOUT when the time
    // ran out.
    int timed_wait(int ms) { return internal_cnd->timed_wait(ms); }
    int signal() { return internal_cnd->signal(); }
    int broadcast() { return internal_cnd->broadcast(); }

private:
    CondInternal* internal_cnd;
};

#endif
