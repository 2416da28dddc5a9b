// The system's Env: each call is the system call it stands for.
#include "thread/Env.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "util/StoreFiles.h"

namespace {

class SystemEnv : public Env {
public:
    // Returns twice, as fork does: 0 in the child and its pid in the parent. The arguments are not
    // needed here.
    pid_t forkChild(const ProcessArgs&) override { return ::fork(); }
    int signal(pid_t pid, int sig) override { return ::kill(pid, sig); }
    // Does not block: 0 means that the child is still running.
    pid_t collectChild(pid_t pid, int* status) override {
        pid_t r;
        do r = ::waitpid(pid, status, WNOHANG);
        while (r < 0 && errno == EINTR);
        return r;
    }

    time_t wallSeconds() override { return ::time(nullptr); }
    timespec monotonicTime() override {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }
    void sleepUntil(const timespec& deadline) override {
        // The deadline is absolute, so a sleep cut short by a signal resumes towards the same end
        // with no remainder to work out.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
    // A null deadline waits without limit; otherwise it is measured by the clock the condition
    // variable was set up with.
    int waitTimed(pthread_cond_t* cnd, pthread_mutex_t* mtx, const timespec* deadline) override {
        return deadline ? pthread_cond_timedwait(cnd, mtx, deadline) : pthread_cond_wait(cnd, mtx);
    }

    StoreFiles* files() override { return StoreFiles::system(); }
};

std::atomic<Env*> installed{nullptr};

}  // namespace

Env& Env::system() {
    // Never destroyed: timers and children still use it from static
    // destructors and exit handlers.
    static SystemEnv* env = new SystemEnv;
    return *env;
}

Env& Env::current() {
    Env* env = installed.load(std::memory_order_acquire);
    return env ? *env : system();
}

// The release pairs with the acquire in current, so a thread that sees the pointer also sees the
// object built. Null brings back the system's Env.
void Env::install(Env* env) { installed.store(env, std::memory_order_release); }
