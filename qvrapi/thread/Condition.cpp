/*
 * Backs Condition with a POSIX condition variable tied to one Mutex, which the caller must hold
 * when it waits and holds again on return.
 */
#include "thread/Condition.h"

#include <errno.h>
#include <time.h>

#include "thread/MonotonicTime.h"
#include "thread/BlockingScope.h"

namespace {

class PosixCond : public CondInternal {
public:
    explicit PosixCond(Mutex& m) : mutex(m) {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Must match the clock timed_wait computes its deadline from; being monotonic, it is not
        // moved by changes to the wall clock.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cnd, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~PosixCond() override { pthread_cond_destroy(&cnd); }

    int wait() override {
        BlockingScope blocked;
        return pthread_cond_wait(&cnd, mutex.mutex());
    }
    // A negative ms counts as 0; ETIMEDOUT reports that the time ran out.
    int timed_wait(int ms) override {
        timespec until = plusMs(monotonicNow(), ms < 0 ? 0 : ms);
        BlockingScope blocked;
        return pthread_cond_timedwait(&cnd, mutex.mutex(), &until);
    }
    int signal() override { return pthread_cond_signal(&cnd); }
    int broadcast() override { return pthread_cond_broadcast(&cnd); }

private:
    Mutex& mutex;
    pthread_cond_t cnd;
};

}  // namespace

Condition::Condition(Mutex& mutex) : internal_cnd(new PosixCond(mutex)) {}
