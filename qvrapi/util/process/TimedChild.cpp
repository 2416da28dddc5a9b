#include "util/TimedChild.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "fwork/FileDesc.h"
#include "thread/BlockingScope.h"
#include "thread/Mutex.h"
#include "thread/SignalThread.h"
#include "thread/SynchronizationEvent.h"
#include "util/Dprintf.h"
#include "util/Process.h"
#include "util/ProcessMgr.h"

namespace {

// A killed child is normally reaped at once; this long is waited for it.
const int REAP_GRACE_MS = 5000;
// Without a signal thread no one else reaps, so the wait looks this often.
const int SELF_REAP_POLL_MS = 50;

// The child's exit event: the reaper posts it once the child's hooks have
// run. It wakes the waiting thread through a pipe that thread polls along
// with the child's input and output, and the flag (under its mutex) tells
// that thread the reaper is done with the Process.
class ExitNotice : public SynchronizationEvent {
public:
    explicit ExitNotice(int fd) : notify_fd(fd) {}
    void post_ready() override {
        MutexLock held(mtx);
        posted = true;
        char byte = 1;
        ssize_t ignored = ::write(notify_fd, &byte, 1);
        (void)ignored;
    }
    bool isPosted() {
        MutexLock held(mtx);
        return posted;
    }

private:
    Mutex mtx;  // guards posted
    bool posted = false;
    int notify_fd;
};

long long nowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what the descriptor has now, keeping up to `kept` bytes in all.
// False at its end (or on an error).
bool drain(int fd, int kept, string& output) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            int room = kept - output.length();
            if (room > 0) output += string(buf, n < room ? static_cast<int>(n) : room);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

string describeStatus(int status) {
    string text;
    if (status < 0) text = "ended, but its status was collected elsewhere";
    else if (WIFEXITED(status)) text.sprintf("exited with status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) text.sprintf("was killed by signal %d", WTERMSIG(status));
    else text.sprintf("ended with wait status %#x", status);
    return text;
}

string describeLimit(int ms) {
    string text;
    if (ms % 1000 == 0) text.sprintf("%d seconds", ms / 1000);
    else text.sprintf("%d ms", ms);
    return text;
}

}  // namespace

int TimedChild::run(const char* path, const char* const* argv, const string& input, int seconds,
                    string& output, string& why) {
    long long ms = static_cast<long long>(seconds) * 1000;
    if (ms > INT_MAX) ms = INT_MAX;
    return runMs(path, argv, input, static_cast<int>(ms), OUTPUT_KEPT, output, why, nullptr);
}

int TimedChild::runMs(const char* path, const char* const* argv, const string& input, int ms, int kept,
                      string& output, string& why, int* status) {
    output = "";
    why = "";
    if (status) *status = -1;
    // The input goes over a socket so that a child that stops reading gives
    // EPIPE (MSG_NOSIGNAL) instead of a SIGPIPE to the whole process.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why.sprintf("could not be started: socketpair: %s", strerror(errno));
        return -1;
    }
    FileDesc parent_in(pair[0]);
    FileDesc child_in(pair[1]);
    FileDesc* out[2];
    FileDesc* notify[2];
    if (FileDesc::pipe(out) != 0) {
        why.sprintf("could not be started: pipe: %s", strerror(errno));
        return -1;
    }
    if (FileDesc::pipe(notify) != 0) {
        why.sprintf("could not be started: pipe: %s", strerror(errno));
        delete out[0];
        delete out[1];
        return -1;
    }

    ExitNotice exited(notify[1]->fd());
    Process* child = new Process;
    FileDesc* slots[3] = {&child_in, out[1], out[1]};
    if (child->open(&exited, slots, path, argv) != 0) {
        why.sprintf("could not be started: %s", strerror(errno));
        delete child;
        delete out[0];
        delete out[1];
        delete notify[0];
        delete notify[1];
        return -1;
    }
    child_in.close();
    out[1]->close();
    setNonBlocking(parent_in.fd());
    setNonBlocking(out[0]->fd());

    const bool self_reap = !SignalThread::running();
    long long deadline = nowMs() + ms;
    int written = 0;
    bool input_open = true;
    bool output_open = true;
    bool ended = false;
    bool killed = false;
    if (input.length() == 0) {
        parent_in.close();
        input_open = false;
    }
    while (!ended) {
        long long left = deadline - nowMs();
        if (left <= 0) {
            if (killed) break;  // never reaped: deleting the child detaches it
            child->kill(SIGKILL);
            killed = true;
            if (input_open) {
                parent_in.close();
                input_open = false;
            }
            deadline = nowMs() + REAP_GRACE_MS;
            continue;
        }
        struct pollfd fds[3];
        int n = 0;
        fds[n++] = {notify[0]->fd(), POLLIN, 0};
        int in_slot = -1, out_slot = -1;
        if (input_open) {
            in_slot = n;
            fds[n++] = {parent_in.fd(), POLLOUT, 0};
        }
        if (output_open) {
            out_slot = n;
            fds[n++] = {out[0]->fd(), POLLIN, 0};
        }
        int wait = static_cast<int>(left);
        if (self_reap && wait > SELF_REAP_POLL_MS) wait = SELF_REAP_POLL_MS;
        int ready;
        {
            BlockingScope blocking;
            ready = poll(fds, n, wait);
        }
        if (self_reap) Process::manager->reap();
        if (ready < 0 && errno != EINTR) {
            why.sprintf("could not be watched: poll: %s", strerror(errno));
            break;
        }
        if (ready <= 0 && !self_reap) continue;
        if (in_slot >= 0 && fds[in_slot].revents) {
            ssize_t sent = ::send(parent_in.fd(), input.c_str() + written, input.length() - written,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) written += static_cast<int>(sent);
            bool stop = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            if (stop || written == input.length()) {
                parent_in.close();  // the end of the input
                input_open = false;
            }
        }
        if (out_slot >= 0 && fds[out_slot].revents && !drain(out[0]->fd(), kept, output)) output_open = false;
        if (fds[0].revents) ended = exited.isPosted();
    }
    if (output_open) drain(out[0]->fd(), kept, output);

    int rc = -1;
    if (why.length() == 0) {
        if (killed) {
            why = "did not end within " + describeLimit(ms) + " and was killed";
        } else {
            if (status) *status = child->waitStatus();
            if (child->waitStatus() == 0) rc = 0;
            else why = describeStatus(child->waitStatus());
        }
    }
    // Deleted first: a child never reaped still holds the exit event and
    // the notify pipe until it is detached.
    delete child;
    delete out[0];
    delete out[1];
    delete notify[0];
    delete notify[1];
    return rc;
}

void TimedChild::logOutput(const char* label, const string& output) {
    int start = 0;
    while (start < output.length()) {
        int end = output.find('\n', start);
        if (end < 0) end = output.length();
        string line = output.substr(start, end - start);
        if (line.length() > 0) dprintfx(D_ALWAYS, "%s: %s: %s\n", dprintf_command(), label, line.c_str());
        start = end + 1;
    }
}
