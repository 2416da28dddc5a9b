// Thread's signal members and the single-threaded signal events.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "SignalTable.h"
#include "thread/SignalEvents.h"
#include "thread/SignalThread.h"
#include "thread/Thread.h"

namespace {

std::atomic<SignalHandler> handlers[NSIG];
std::atomic<int> pending[NSIG];
std::atomic<int> pipe_ends[2] = {{-1}, {-1}};
pthread_mutex_t pipe_mtx = PTHREAD_MUTEX_INITIALIZER;

void makePipe() {
    if (pipe_ends[0].load() >= 0) return;
    pthread_mutex_lock(&pipe_mtx);
    if (pipe_ends[0].load() < 0) {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            // The write end is stored first: the unlocked check at the top looks at the read end
            // alone, so a caller that sees it set must find both.
            pipe_ends[1].store(fds[1]);
            pipe_ends[0].store(fds[0]);
        }
    }
    pthread_mutex_unlock(&pipe_mtx);
}

// The handler of a single-threaded process: notes the signal only.
void catcher(int sig) { SignalTable::notePending(sig); }

}  // namespace

// Keeps sig inside the arrays of NSIG entries and leaves out the two signals that cannot be caught
// or ignored.
bool SignalTable::valid(int sig) { return sig > 0 && sig < NSIG && sig != SIGKILL && sig != SIGSTOP; }

SignalHandler SignalTable::handler(int sig) { return valid(sig) ? handlers[sig].load() : nullptr; }

void SignalTable::notePending(int sig) {
    // The interrupted code may be about to read errno, which write can change.
    int saved = errno;
    // The mark goes before the byte, so a dispatcher woken by the byte finds it. Several arrivals
    // before a dispatch leave one mark and give one call.
    if (sig > 0 && sig < NSIG) pending[sig].store(1);
    int fd = pipe_ends[1].load();
    if (fd >= 0) {
        char byte = static_cast<char>(sig);
        ssize_t ignored = write(fd, &byte, 1);  // a full pipe already wakes the dispatcher
        (void)ignored;
    }
    errno = saved;
}

bool SignalTable::takePending(int sig) { return pending[sig].exchange(0) != 0; }

int SignalTable::readEnd() {
    makePipe();
    return pipe_ends[0].load();
}

int SignalTable::writeEnd() {
    makePipe();
    return pipe_ends[1].load();
}

int Thread::register_signal_handler(int sig, SignalHandler handler) {
    if (!SignalTable::valid(sig)) return -1;
    // With a signal thread, signals are blocked everywhere and it takes
    // them; otherwise they are caught and left to the dispatcher.
    bool threaded = SignalThread::running();
    if (threaded) {
        sigset_t async;
        SignalThread::asyncSignals(&async);
        if (!sigismember(&async, sig)) return -1;  // the signal thread never sees it
    }
    handlers[sig].store(handler);
    if (!threaded) {
        // Makes the pipe before the catcher is installed: notePending only uses a pipe that
        // exists, since makePipe takes a mutex, which a signal handler must not do.
        SignalTable::writeEnd();
        struct sigaction action = {};
        action.sa_handler = handler ? catcher : SIG_DFL;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }
    return 0;
}

int Thread::ignore_signal(int sig) {
    if (!SignalTable::valid(sig)) return -1;
    handlers[sig].store(nullptr);
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(sig, &action, nullptr) == 0 ? 0 : -1;
}

int SignalEvents::descriptor() { return SignalTable::readEnd(); }

// Leaves the bytes in the pipe, so dispatch must still follow to drain it. A mark without a
// handler is used up and gives false.
bool SignalEvents::dispatchOne(int sig) {
    if (!SignalTable::valid(sig) || !SignalTable::takePending(sig)) return false;
    SignalHandler h = SignalTable::handler(sig);
    if (h) h(sig);
    return h != nullptr;
}

int SignalEvents::dispatch() {
    int fd = SignalTable::readEnd();
    if (fd >= 0) {
        char drain[64];
        // Drained before the marks are scanned: a signal that arrives after this leaves a new byte
        // and wakes the next poll. The pipe is non-blocking, so read ends the loop once it is
        // empty.
        while (read(fd, drain, sizeof drain) > 0) {
        }
    }
    int ran = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!SignalTable::takePending(sig)) continue;
        SignalHandler h = SignalTable::handler(sig);
        if (h) {
            h(sig);
            ++ran;
        }
    }
    return ran;
}
