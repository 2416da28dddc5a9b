// Signal tests. Each case runs in a child process (a threadsafe death test
// re-runs this program for the one case), so a signal can never reach the
// test runner; a watchdog thread ends a child that hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "thread/Event.h"
#include "thread/IntervalTimer.h"
#include "thread/SemaphoreConfig.h"
#include "thread/SignalEvents.h"
#include "thread/SignalHooks.h"
#include "thread/SignalThread.h"
#include "thread/Thread.h"
#include "thread/Timer.h"
#include "thread/TimerMgr.h"

namespace {

const int HUNG = 97;
const int TIMED_OUT = 96;

void watchdogBody(void*) {
    Timer::selectDelay(20000);
    fprintf(stderr, "watchdog: the child hung\n");
    _exit(HUNG);
}

void startWatchdog() {
    if (Thread::start(watchdogBody, nullptr, Thread::NO_CONFIG_LOCK_AT_STARTUP, "watchdog") < 0) _exit(98);
}

// Polls `done` for up to ms; ends the child with TIMED_OUT when it never holds.
template <class F>
void awaitOrExit(F done, int ms = 10000) {
    for (int waited = 0; !done(); ++waited) {
        if (waited >= ms) _exit(TIMED_OUT);
        Timer::selectDelay(1);
    }
}

// A child passes when it exits with the expected code and without a
// sanitizer report on its standard error.
::testing::Matcher<const std::string&> clean() { return ::testing::Not(::testing::HasSubstr("Sanitizer")); }

class ThreadsafeDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// ---- shutdown ----

struct ShutdownHooks : SignalHooks {
    std::atomic<int> shutting_down{0};
    Event started;
    void handleSigterm() override { shutdown(); }
    void handleSigint() override { shutdown(); }
    // As a daemon's shutdown: a second call ends the process at once.
    void shutdown() {
        if (shutting_down.load()) _exit(SemaphoreConfig::theConfigLock().holdsWrite() ? 4 : 3);
        shutting_down = 1;
        if (!SemaphoreConfig::theConfigLock().holdsWrite()) _exit(5);
        started.post(0);
        Event notice;  // a shutdown notice that is never delivered
        notice.wait();
    }
};

void secondSigtermEndsAtOnce() {
    static ShutdownHooks hooks;
    if (SignalThread::start(&hooks) < 0) _exit(90);
    SignalThread::registerSignal(SIGTERM);
    startWatchdog();
    kill(getpid(), SIGTERM);
    hooks.started.wait();
    kill(getpid(), SIGTERM);
    Timer::selectDelay(15000);
    _exit(1);
}

TEST_F(ThreadsafeDeathTest, ASecondSigtermWhileTheShutdownHookWaitsEndsTheProcessAtOnce) {
    // 3: the second hook ran at once, without the lock the first one holds.
    EXPECT_EXIT(secondSigtermEndsAtOnce(), ::testing::ExitedWithCode(3), clean());
}

// ---- SIGHUP ----

struct SighupHooks : SignalHooks {
    std::atomic<int> holds_at_entry{-1};
    std::atomic<bool> got_write{false};
    std::atomic<bool> framework_thread{false};
    Event done;
    void handleSighup() override {
        holds_at_entry = SemaphoreConfig::theConfigLock().holdCount();
        framework_thread = Thread::getThread() != nullptr;
        SemaphoreConfig::lockConfigWrite("virtual void Daemon::handleSighup()");
        got_write = true;
        SemaphoreConfig::unlockConfig("virtual void Daemon::handleSighup()");
        done.post(0);
    }
};

std::atomic<bool> holder_in{false};
std::atomic<bool> holder_go{false};

void transactionBody(void*) {  // starts holding the configuration lock shared
    holder_in = true;
    while (!holder_go) Timer::selectDelay(1);
}

void sighupWaitsForSharedHolders() {
    static SighupHooks hooks;
    if (SignalThread::start(&hooks) < 0) _exit(90);
    SignalThread::registerSignal(SIGHUP);
    startWatchdog();
    if (Thread::start(transactionBody, nullptr, Thread::UNCONTROLLED_THREAD, "transaction") < 0) _exit(91);
    awaitOrExit([] { return holder_in.load(); });
    kill(getpid(), SIGHUP);
    awaitOrExit([] { return std::string(SemaphoreConfig::theConfigLock().state()) == "Shared Lock, Write Pending"; });
    Timer::selectDelay(20);
    if (hooks.got_write) _exit(10);  // the write lock came while a reader held it
    holder_go = true;
    hooks.done.wait();
    if (hooks.holds_at_entry != 0) _exit(11);  // the hook must start without the lock
    if (!hooks.framework_thread) _exit(12);
    if (std::string(SemaphoreConfig::theConfigLock().state()) != "Unlocked") _exit(13);
    _exit(0);
}

TEST_F(ThreadsafeDeathTest, SighupTakesTheWriteLockOnceTheSharedHoldersAreDone) {
    EXPECT_EXIT(sighupWaitsForSharedHolders(), ::testing::ExitedWithCode(0), clean());
}

class IdleTimer : public IntervalTimer {
public:
    ~IdleTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override { ++actions; }
    std::atomic<int> actions{0};
};

void sighupBesideIdleThreads() {
    static SighupHooks hooks;
    if (SignalThread::start(&hooks) < 0) _exit(90);
    SignalThread::registerSignal(SIGHUP);
    startWatchdog();
    static IdleTimer timer;  // ticks once, then idles for an hour
    timer.update_interval(3600000);
    timer.wakeup();
    awaitOrExit([] { return timer.actions.load() == 1; });
    kill(getpid(), SIGHUP);
    hooks.done.wait();
    _exit(hooks.got_write ? 0 : 10);
}

TEST_F(ThreadsafeDeathTest, SighupCompletesWhileTimerAndSignalThreadsIdle) {
    EXPECT_EXIT(sighupBesideIdleThreads(), ::testing::ExitedWithCode(0), clean());
}

// ---- other signals ----

std::atomic<int> child_status{-1};
std::atomic<bool> handler_held_config{true};

void onChild(int sig) {
    if (sig != SIGCHLD) return;
    handler_held_config = SemaphoreConfig::theConfigLock().holdCount() != 0;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) child_status = WEXITSTATUS(status);
}

void sigchldGoesToItsHandler() {
    static SignalHooks hooks;
    if (SignalThread::start(&hooks) < 0) _exit(90);
    if (Thread::register_signal_handler(SIGCHLD, onChild) != 0) _exit(93);
    if (Thread::register_signal_handler(SIGXCPU, onChild) != -1) _exit(94);  // not a signal it receives
    startWatchdog();
    pid_t pid = fork();
    if (pid == 0) _exit(7);
    if (pid < 0) _exit(92);
    awaitOrExit([] { return child_status.load() >= 0; });
    if (handler_held_config) _exit(11);
    _exit(child_status == 7 ? 0 : 10);
}

TEST_F(ThreadsafeDeathTest, SigchldReachesTheRegisteredHandler) {
    EXPECT_EXIT(sigchldGoesToItsHandler(), ::testing::ExitedWithCode(0), clean());
}

void sigpipeIsIgnored() {
    static SignalHooks hooks;
    if (SignalThread::start(&hooks) < 0) _exit(90);
    int fds[2];
    if (pipe(fds) != 0) _exit(92);
    close(fds[0]);
    char byte = 0;
    ssize_t n = write(fds[1], &byte, 1);
    _exit(n < 0 && errno == EPIPE ? 0 : 10);
}

TEST_F(ThreadsafeDeathTest, SigpipeIsIgnored) {
    EXPECT_EXIT(sigpipeIsIgnored(), ::testing::ExitedWithCode(0), clean());
}

void unroutedSignalKeepsItsDefault() {
    static SignalHooks hooks;
    if (SignalThread::start(&hooks) < 0) _exit(90);
    startWatchdog();
    kill(getpid(), SIGUSR1);
    Timer::selectDelay(15000);
    _exit(1);
}

TEST_F(ThreadsafeDeathTest, ASignalWithoutHookOrHandlerKeepsItsDefaultAction) {
    EXPECT_EXIT(unroutedSignalKeepsItsDefault(), ::testing::KilledBySignal(SIGUSR1), clean());
}

struct Usr2Hooks : SignalHooks {
    std::atomic<int> holds{-1};
    Event done;
    void handleSigusr2() override {
        holds = SemaphoreConfig::theConfigLock().holdCount();
        done.post(0);
    }
};

void otherHooksRunWithoutTheLock() {
    static Usr2Hooks hooks;
    if (SignalThread::start(&hooks) < 0) _exit(90);
    if (SignalThread::registerSignal(SIGUSR2) != 0) _exit(91);
    if (SignalThread::registerSignal(SIGSEGV) != -1) _exit(92);  // no hook for it
    if (SignalThread::start(&hooks) != -1) _exit(93);            // one signal thread
    startWatchdog();
    kill(getpid(), SIGUSR2);
    hooks.done.wait();
    _exit(hooks.holds == 0 ? 0 : 10);
}

TEST_F(ThreadsafeDeathTest, OtherHooksRunWithoutTheConfigurationLock) {
    EXPECT_EXIT(otherHooksRunWithoutTheLock(), ::testing::ExitedWithCode(0), clean());
}

// ---- a single-threaded process ----

std::atomic<int> handled{0};
void onUsr1(int sig) { handled = sig; }

void singleThreadedSignalsWaitForTheDispatcher() {
    startWatchdog();
    if (Thread::register_signal_handler(SIGUSR1, onUsr1) != 0) _exit(91);
    if (Thread::register_signal_handler(0, onUsr1) != -1) _exit(92);
    int fd = SignalEvents::descriptor();
    if (fd < 0) _exit(93);
    kill(getpid(), SIGUSR1);
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) _exit(TIMED_OUT);
    if (handled != 0) _exit(10);  // ran inside the signal handler
    if (SignalEvents::dispatch() != 1) _exit(11);
    if (handled != SIGUSR1) _exit(12);
    if (SignalEvents::dispatch() != 0) _exit(13);  // nothing pending any more
    _exit(0);
}

TEST_F(ThreadsafeDeathTest, InASingleThreadedProcessSignalsBecomeDispatcherEvents) {
    EXPECT_EXIT(singleThreadedSignalsWaitForTheDispatcher(), ::testing::ExitedWithCode(0), clean());
}

void singleThreadedTimersFireFromTheDispatcher() {
    startWatchdog();
    static TimerMgr plain;
    Timer::setManager(&plain);
    timeval* wait = Timer::postExpired();
    if (wait->tv_sec != 60) _exit(10);  // no timer: the longest wait
    Event due, cancelled;
    Timer t1, t2;
    t1.enable(20, &due);
    t2.enable(5000, &cancelled);
    wait = Timer::postExpired();
    if (wait->tv_sec != 0 || wait->tv_usec > 20000) _exit(11);
    if (due.isPosted()) _exit(12);
    if (t2.cancel() != 1) _exit(13);
    // The dispatcher's loop: post what is due, then select for the time left.
    for (int i = 0; i < 1000; ++i) {
        timeval tv = *Timer::postExpired();
        if (due.isPosted()) break;
        select(0, nullptr, nullptr, nullptr, &tv);
    }
    if (!due.isPosted()) _exit(TIMED_OUT);
    if (cancelled.isPosted()) _exit(14);  // the plain manager posts nothing on cancel
    _exit(0);
}

TEST_F(ThreadsafeDeathTest, InASingleThreadedProcessTimersFireFromTheDispatcher) {
    EXPECT_EXIT(singleThreadedTimersFireFromTheDispatcher(), ::testing::ExitedWithCode(0), clean());
}

}  // namespace
