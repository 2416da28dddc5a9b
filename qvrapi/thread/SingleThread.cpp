#include "thread/SingleThread.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>

#include <vector>

#include "thread/ConfigHoldsGivenUp.h"
#include "thread/SemaphoreConfig.h"
#include "thread/SignalEvents.h"
#include "thread/Timer.h"
#include "thread/TimerMgr.h"

namespace {

struct Watch {
    int fd;
    SingleThread::Callback callback;
    void* argument;
    bool now;          // ready without waiting
    unsigned long id;  // tells a watch replaced meanwhile from the one seen
};

std::vector<Watch>& table() {
    static std::vector<Watch>* watches = new std::vector<Watch>;
    return *watches;
}
unsigned long next_id = 0;
bool stopping = false;

void add(int fd, SingleThread::Callback callback, void* argument, bool now) {
    SingleThread::unwatch(fd);
    table().push_back(Watch{fd, callback, argument, now, ++next_id});
}

// Takes the watch `id` out of the table: false when it is gone already.
bool take(unsigned long id) {
    std::vector<Watch>& w = table();
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i].id != id) continue;
        w.erase(w.begin() + i);
        return true;
    }
    return false;
}

int waitMs(const struct timeval* wait) {
    if (wait == nullptr) return -1;
    long long ms = wait->tv_sec * 1000LL + (wait->tv_usec + 999) / 1000;
    return ms > 60000 ? 60000 : (int)ms;
}

const char* const LABEL = "static void SingleThread::dispatcher()";

}  // namespace

void SingleThread::takeTimers() { Timer::setManager(new TimerMgr); }

void SingleThread::watch(int fd, Callback callback, void* argument) {
    add(fd, callback, argument, false);
}

void SingleThread::soon(int fd, Callback callback, void* argument) {
    add(fd, callback, argument, true);
}

void SingleThread::unwatch(int fd) {
    std::vector<Watch>& w = table();
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i].fd != fd) continue;
        w.erase(w.begin() + i);
        return;
    }
}

int SingleThread::watches() { return (int)table().size(); }

void SingleThread::stop() { stopping = true; }

void SingleThread::dispatcher() {
    stopping = false;
    // The caller's holds (main keeps one over the start-up hooks) are given
    // up while the loop runs: an idle loop never keeps a reconfiguration out.
    ConfigHoldsGivenUp idle(LABEL);
    while (!stopping) {
        SemaphoreConfig::lockConfigRead(LABEL);
        int ms = waitMs(Timer::postExpired());
        SemaphoreConfig::unlockConfig(LABEL);
        if (stopping) break;

        std::vector<Watch> seen = table();
        std::vector<struct pollfd> fds;
        int signals = SignalEvents::descriptor();
        fds.push_back({signals, POLLIN, 0});
        for (const Watch& w : seen) {
            fds.push_back({w.fd, POLLIN, 0});
            if (w.now) ms = 0;
        }
        int n = poll(fds.data(), fds.size(), ms);
        if (n < 0 && errno != EINTR) n = 0;

        if (signals >= 0 && (fds[0].revents & POLLIN)) {
            // Child exits run their callbacks as the other callbacks do.
            SemaphoreConfig::lockConfigRead(LABEL);
            SignalEvents::dispatchOne(SIGCHLD);
            SemaphoreConfig::unlockConfig(LABEL);
            // The other signals without the lock: a hook may take it for write.
            SignalEvents::dispatch();
        }
        for (size_t i = 0; i < seen.size() && !stopping; i++) {
            bool ready = seen[i].now || (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
            if (!ready || !take(seen[i].id)) continue;
            SemaphoreConfig::lockConfigRead(LABEL);
            seen[i].callback(seen[i].argument);
            SemaphoreConfig::unlockConfig(LABEL);
        }
        // A signal that came while a callback ran is taken at the next poll.
    }
}
