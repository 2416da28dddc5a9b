// The test's Env: it never forks and never sleeps. A spawn is recorded (path,
// arguments, environment) and given a pid above the kernel's pid_max, so no
// signal of a test can reach a real process; the test ends a child with
// exitChild or killChild, and the framework reaps it on its own path
// (terminated(), then the exit event with the wait status). Signals the
// framework sends act on a child as the test's rule for its program says.
// Both clocks start at the real ones and move only with advance(). Files go
// through a TestFiles. Every call is journaled (EnvJournal) but the reads
// of the clocks and the timer thread's waits, which come too often to tell
// a test anything.
//
// Constructing a TestEnv installs it as the process's Env; its destructor
// puts the system's back. Make it before the test's first child, timer or
// file call and let it outlive them (stop the timers, end the children).
// Any thread may call every member; one mutex guards the state, taken inside
// the process manager's and the timer manager's locks, never around them.
#ifndef QV_TESTS_SUPPORT_TEST_ENV_H
#define QV_TESTS_SUPPORT_TEST_ENV_H

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/EnvJournal.h"
#include "support/TestFiles.h"
#include "thread/Env.h"
#include "thread/MonotonicTime.h"
#include "thread/Timer.h"
#include "thread/TimerMgr.h"
#include "util/Process.h"
#include "util/ProcessArgs.h"
#include "util/ProcessMgr.h"

class TestEnv : public Env {
public:
    // How the end of a child reaches the process manager: at once, on the
    // thread that ends it (for a signal the framework sent, on a thread of
    // the TestEnv's own, as the signal thread would); or by a SIGCHLD to the
    // process, which its own route takes (the signal thread, or the
    // single-threaded dispatcher through SignalEvents).
    enum Reaping { REAP_AT_ONCE, REAP_BY_SIGNAL };
    // What a signal does to a child of a program.
    enum SignalRule { ENDS, IGNORED };

    struct Spawn {
        pid_t pid;
        std::string path;
        std::vector<std::string> argv;
        std::vector<std::string> envp;  // empty when the parent's was kept
        bool ownEnvironment;
    };

    // How long advance waits for the work it started, and a sleeper for
    // the clock, before the test fails.
    enum { SETTLE_LIMIT_MS = 30000, SLEEP_LIMIT_MS = 60000 };

    TestEnv() : testFiles(entries, *this) {
        base_mono = realMonotonic();
        base_wall = ::time(nullptr);
        FILE* f = fopen("/proc/sys/kernel/pid_max", "r");
        long max = 0;
        if (f) {
            if (fscanf(f, "%ld", &max) != 1) max = 0;
            fclose(f);
        }
        next_pid = static_cast<pid_t>((max > 0 ? max : 4194304) + 1);
        Env::install(this);
    }
    ~TestEnv() override {
        // The ends asked of the reaper are reaped first, through this Env.
        {
            std::lock_guard<std::mutex> held(mtx);
            stopping = true;
        }
        reap_cv.notify_all();
        if (reaper.joinable()) reaper.join();
        {
            std::unique_lock<std::mutex> held(mtx);
            if (!work_cv.wait_for(held, std::chrono::milliseconds(SETTLE_LIMIT_MS), [&] { return work <= 0; }))
                ADD_FAILURE() << "TestEnv destroyed while interval timer work was under way";
        }
        Env::install(nullptr);
        // The timer thread and the reaper call the Env under their managers'
        // locks: once each lock has been had, none is in a call of this one.
        TimerMgr* timers = Timer::manager();
        timers->lock();
        timers->ready();
        timers->unlock();
        Process::manager->running();
    }
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    EnvJournal& journal() { return entries; }
    TestFiles& fileCalls() { return testFiles; }
    bool waitForCalls(const std::string& kind, int n, int ms) { return entries.waitForCalls(kind, n, ms); }

    // ---- Children.
    // Spawns of `path` ("": of every program) fail with `error` (0: they
    // succeed again).
    void failSpawns(const std::string& path, int error) {
        std::lock_guard<std::mutex> held(mtx);
        if (error == 0) spawn_failures.erase(path);
        else spawn_failures[path] = error;
    }
    // What `sig` does to the children of `path` ("": of every program).
    // Without a rule a signal ends the child, except SIGCHLD, SIGCONT,
    // SIGURG, SIGWINCH and 0; SIGKILL always ends it.
    void onSignal(const std::string& path, int sig, SignalRule rule) {
        std::lock_guard<std::mutex> held(mtx);
        rules[{path, sig}] = rule;
    }
    void setReaping(Reaping how) {
        std::lock_guard<std::mutex> held(mtx);
        reaping = how;
    }
    std::vector<Spawn> spawns() {
        std::lock_guard<std::mutex> held(mtx);
        std::vector<Spawn> all;
        for (const Child& c : children) all.push_back(c.spawn);
        return all;
    }
    // The pid of the latest child, -1 before the first.
    pid_t lastPid() {
        std::lock_guard<std::mutex> held(mtx);
        return children.empty() ? -1 : children.back().spawn.pid;
    }
    bool running(pid_t pid) {
        std::lock_guard<std::mutex> held(mtx);
        Child* c = find(pid);
        return c && !c->ended;
    }
    // Ends a running child with exit code `code` or by signal `sig`. False
    // when no such child runs.
    bool exitChild(pid_t pid, int code) { return end(pid, (code & 0xff) << 8); }
    bool killChild(pid_t pid, int sig) { return end(pid, sig & 0x7f); }

    // ---- Time.
    // Moves both clocks on by `ms` and returns once every timer that fell
    // due has been posted and every interval action that started meanwhile
    // has returned. With a single-threaded timer manager the calling thread
    // is the dispatcher: it posts the timers itself. False (and the test
    // fails) when the work did not settle within SETTLE_LIMIT_MS.
    bool advance(int64_t ms) {
        moveClock(ms);
        return settle();
    }
    // advance in two halves, for a test thread that a sleep of its own
    // holds: with a single-threaded timer manager that thread, once woken,
    // must be joined before the timers are posted, since it may arm them.
    void moveClock(int64_t ms) {
        {
            std::lock_guard<std::mutex> held(mtx);
            offset_ms += ms;
        }
        clock_cv.notify_all();
    }
    bool settleTimers() { return settle(); }
    void setWallClock(time_t seconds) {
        std::lock_guard<std::mutex> held(mtx);
        base_wall = seconds - static_cast<time_t>(offset_ms / 1000);
    }

    // ---- Env.
    pid_t forkChild(const ProcessArgs& args) override {
        std::string path = args._command ? args._command : "";
        entries.record("spawn", path);
        std::lock_guard<std::mutex> held(mtx);
        for (const std::string& key : {path, std::string()}) {
            auto failure = spawn_failures.find(key);
            if (failure == spawn_failures.end()) continue;
            errno = failure->second;
            return -1;
        }
        Child c;
        c.spawn.pid = next_pid++;
        c.spawn.path = path;
        for (char** a = args._arg_array; a && *a; ++a) c.spawn.argv.push_back(*a);
        c.spawn.ownEnvironment = args._env_array != nullptr;
        for (char** e = args._env_array; e && *e; ++e) c.spawn.envp.push_back(*e);
        children.push_back(c);
        return c.spawn.pid;
    }
    int signal(pid_t pid, int sig) override {
        entries.record("signal", std::to_string(pid) + " " + std::to_string(sig));
        bool reap = false;
        Reaping how;
        {
            std::lock_guard<std::mutex> held(mtx);
            // A child leads its own process group.
            Child* c = find(pid < 0 ? -pid : pid);
            if (!c || c->ended) {
                errno = ESRCH;
                return -1;
            }
            if (ends(c->spawn.path, sig)) {
                c->ended = true;
                c->status = sig & 0x7f;
                reap = true;
            }
            how = reaping;
        }
        // The caller holds the process manager's lock: the end is reaped
        // after it lets go.
        if (reap) {
            if (how == REAP_BY_SIGNAL) ::kill(getpid(), SIGCHLD);
            else reapLater();
        }
        return 0;
    }
    pid_t collectChild(pid_t pid, int* status) override {
        std::lock_guard<std::mutex> held(mtx);
        Child* c = find(pid);
        if (!c || c->collected) {
            errno = ECHILD;
            return -1;
        }
        if (!c->ended) return 0;
        c->collected = true;
        *status = c->status;
        entries.record("reap", std::to_string(pid) + " " + std::to_string(c->status));
        return pid;
    }

    time_t wallSeconds() override {
        std::lock_guard<std::mutex> held(mtx);
        return base_wall + static_cast<time_t>(offset_ms / 1000);
    }
    timespec monotonicTime() override {
        std::lock_guard<std::mutex> held(mtx);
        return plusMs(base_mono, static_cast<long>(offset_ms));
    }
    void sleepUntil(const timespec& deadline) override {
        entries.record("sleep", std::to_string(msBetween(monotonicTime(), deadline)));
        std::unique_lock<std::mutex> held(mtx);
        bool woke = clock_cv.wait_for(held, std::chrono::milliseconds(SLEEP_LIMIT_MS), [&] {
            return !before(plusMs(base_mono, static_cast<long>(offset_ms)), deadline);
        });
        if (!woke) ADD_FAILURE() << "a sleep of the framework waited for a clock that was never moved";
    }
    // The timer thread waits without a deadline of real time: advance wakes
    // it through the timer manager, whose lock the caller holds until the
    // wait has begun, so no move of the clock is missed.
    int waitTimed(pthread_cond_t* cnd, pthread_mutex_t* lock, const timespec* deadline) override {
        if (deadline && !before(monotonicTime(), *deadline)) return ETIMEDOUT;
        return pthread_cond_wait(cnd, lock);
    }
    void timerWorkBegins() override {
        std::lock_guard<std::mutex> held(mtx);
        ++work;
    }
    void timerWorkEnds() override {
        {
            std::lock_guard<std::mutex> held(mtx);
            --work;
        }
        work_cv.notify_all();
    }
    StoreFiles* files() override { return &testFiles; }

private:
    struct Child {
        Spawn spawn;
        bool ended = false;
        bool collected = false;
        int status = 0;
    };

    static timespec realMonotonic() {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }
    static bool before(const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    }

    // Under mtx.
    Child* find(pid_t pid) {
        for (Child& c : children)
            if (c.spawn.pid == pid) return &c;
        return nullptr;
    }
    bool ends(const std::string& path, int sig) {
        if (sig == SIGKILL) return true;
        for (const std::string& key : {path, std::string()}) {
            auto rule = rules.find({key, sig});
            if (rule != rules.end()) return rule->second == ENDS;
        }
        return !(sig == 0 || sig == SIGCHLD || sig == SIGCONT || sig == SIGURG || sig == SIGWINCH);
    }

    bool end(pid_t pid, int status) {
        Reaping how;
        {
            std::lock_guard<std::mutex> held(mtx);
            Child* c = find(pid);
            if (!c || c->ended) return false;
            c->ended = true;
            c->status = status;
            how = reaping;
        }
        if (how == REAP_BY_SIGNAL) ::kill(getpid(), SIGCHLD);
        else Process::handle(SIGCHLD);
        return true;
    }

    void reapLater() {
        std::lock_guard<std::mutex> held(mtx);
        ++reaps_asked;
        if (!reaper.joinable()) reaper = std::thread([this] { reapLoop(); });
        reap_cv.notify_all();
    }
    void reapLoop() {
        std::unique_lock<std::mutex> held(mtx);
        for (;;) {
            reap_cv.wait(held, [&] { return stopping || reaps_asked > 0; });
            if (reaps_asked == 0) return;  // stopping, nothing left
            reaps_asked = 0;
            held.unlock();
            Process::handle(SIGCHLD);
            held.lock();
        }
    }

    // Posts (single-threaded manager) or lets the timer thread post every
    // timer due by now, then waits for the interval work to end.
    bool settle() {
        TimerMgr* mgr = Timer::manager();
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(SETTLE_LIMIT_MS);
        for (;;) {
            if (mgr->threaded()) {
                mgr->lock();
                mgr->ready();  // the timer thread looks at the clock again
                mgr->unlock();
            } else {
                Timer::postExpired();
            }
            int before_check = pendingWork();
            timespec due;
            bool due_now = Timer::nextExpiry(&due) && !before(monotonicTime(), due);
            int after_check = pendingWork();
            if (before_check == 0 && !due_now && after_check == 0) return true;
            std::unique_lock<std::mutex> held(mtx);
            if (std::chrono::steady_clock::now() >= limit) {
                held.unlock();
                ADD_FAILURE() << "advance: the timers' work did not settle (" << before_check
                              << " pending, a timer due: " << due_now << ")";
                return false;
            }
            work_cv.wait_for(held, std::chrono::milliseconds(1));
        }
    }
    int pendingWork() {
        std::lock_guard<std::mutex> held(mtx);
        return work;
    }

    EnvJournal entries;
    TestFiles testFiles;

    std::mutex mtx;  // guards the members below
    std::condition_variable clock_cv;  // the clock moved
    std::condition_variable work_cv;   // interval work ended
    std::condition_variable reap_cv;   // a reap was asked, or stopping
    timespec base_mono;
    time_t base_wall;
    int64_t offset_ms = 0;
    int work = 0;
    pid_t next_pid;
    std::vector<Child> children;
    std::map<std::string, int> spawn_failures;
    std::map<std::pair<std::string, int>, SignalRule> rules;
    Reaping reaping = REAP_AT_ONCE;
    int reaps_asked = 0;
    bool stopping = false;
    std::thread reaper;
};

#endif
