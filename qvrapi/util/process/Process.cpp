/*
 * Starts child programs and reads back their stderr. The open and spawn forms each build a
 * ProcessArgs and pass it to start, which copies the command into it, makes it the current args
 * and has the shared manager spawn the child. set_up_fds, execIt and execShell then work from
 * those prepared args alone, so they build no strings or arrays of their own. Signals and reaping
 * also go through the manager.
 */
#include "util/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <time.h>
#include <unistd.h>

#include "ChildSafe.h"
#include "fwork/FileDesc.h"
#include "thread/BlockingScope.h"
#include "util/ArgList.h"
#include "util/Dprintf.h"
#include "util/ProcessMgr.h"
#include "util/String.h"

ProcessMgr* Process::manager = new ProcessMgr;

Process::Process() {}

Process::~Process() {
    // forget runs under the manager's lock and before args is deleted, so the arguments still
    // exist while it works.
    manager->lock_in_destructor();
    manager->forget(this);
    manager->unlock();
    delete args;
}

void Process::setArgs(ProcessArgs* replacement) {
    // Without this test, passing the current args again would delete the object that is then kept.
    if (replacement == args) return;
    delete args;
    args = replacement;
}

// Returns only on failure, with errno set. Without an environment array the program inherits the
// current environment. Subclasses may override this to start the program in another way.
int Process::execIt() {
    if (!args || !args->_command) {
        errno = EINVAL;
        return -1;
    }
    if (args->_env_array) return execve(args->_command, args->_arg_array, args->_env_array);
    return execv(args->_command, args->_arg_array);
}

// Runs the command as a shell script, with the argument array that ProcessArgs::setCommand has
// already laid out.
int Process::execShell() {
    if (!args || !args->shell_array) {
        errno = EINVAL;
        return -1;
    }
    if (args->_env_array) return execve("/bin/sh", args->shell_array, args->_env_array);
    return execv("/bin/sh", args->shell_array);
}

// Formats into a buffer on the stack and writes straight to descriptor 2, using neither stdio nor
// the heap.
void Process::childMessage(const char* format, ...) {
    char text[2048];
    va_list list;
    va_start(list, format);
    size_t n = ChildSafe::vformat(text, sizeof text, format, list);
    va_end(list);
    ChildSafe::writeAll(2, text, n);
}

// Takes ownership of prepared: it is deleted when the command cannot be copied and otherwise
// belongs to this Process, even if the spawn fails.
int Process::start(ProcessArgs* prepared, const char* path, const char* const* argv,
                   const char* const* envp) {
    if (prepared->setCommand(path, argv, envp) != 0) {
        // Kept across the delete, which may change errno.
        int err = errno;
        delete prepared;
        errno = err;
        return -1;
    }
    setArgs(prepared);
    int pid = manager->spawn(this);
    // Holds the pid, or the negated errno of a failed spawn, such as -11 for EAGAIN on Linux.
    prepared->_spawn_rc = pid > 0 ? pid : -errno;
    return pid;
}

// Without fds the descriptor count is -1, for which set_up_fds does nothing. The pid is reduced to
// 0 or -1 here, whereas spawnve and spawnl return it.
int Process::open(SynchronizationEvent* exit_event, FileDesc** fds, const char* path,
                  const char* const* argv) {
    ProcessArgs* prepared =
        new ProcessArgs(ProcessArgs::SPAWNV, manager->initial_code(), exit_event, fds ? 3 : -1, fds);
    return start(prepared, path, argv, nullptr) > 0 ? 0 : -1;
}

int Process::open(SynchronizationEvent* exit_event, FileDesc** fds, const char* path,
                  const char* command_line) {
    ArgList words;
    int rc = words.make(command_line);
    if (rc != 0) {
        // ArgList returns its error as a value, so it is moved to errno for the caller.
        errno = rc;
        return -1;
    }
    return open(exit_event, fds, path, words.argv());
}

int Process::open(FileDesc** fds, const char* path, const char* const* argv) {
    return open(nullptr, fds, path, argv);
}

int Process::open(FileDesc** fds, const char* path, const char* command_line) {
    return open(nullptr, fds, path, command_line);
}

int Process::spawnve(SynchronizationEvent* exit_event, int descriptor_count, FileDesc** fds, const char* path,
                     const char* const* argv, const char* const* envp) {
    ProcessArgs* prepared = new ProcessArgs(ProcessArgs::SPAWNVE, manager->initial_code(), exit_event,
                                            descriptor_count, fds);
    return start(prepared, path, argv, envp);
}

// The arguments must end with a null const char pointer, because the loop finds the end of the
// list by it.
int Process::spawnl(SynchronizationEvent* exit_event, int descriptor_count, FileDesc** fds, const char* path,
                    const char* arg0, ...) {
    ArgList words;
    va_list list;
    va_start(list, arg0);
    int rc = 0;
    for (const char* arg = arg0; arg && rc == 0; arg = va_arg(list, const char*)) rc = words.add(arg);
    va_end(list);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    ProcessArgs* prepared =
        new ProcessArgs(ProcessArgs::SPAWNL, manager->initial_code(), exit_event, descriptor_count, fds);
    return start(prepared, path, words.argv(), nullptr);
}

// Puts child_fds[i] on descriptor i for each i below n. The arrays must have been allocated
// beforehand.
int Process::set_up_fds() {
    if (!args) return 0;
    int n = args->_descriptor_count;
    if (n <= 0) return 0;
    if (!args->child_fds || !args->spare_fds) {
        errno = EINVAL;
        return -1;
    }
    // Every source first goes above the slots, so that putting one slot in
    // place never overwrites a source another slot still needs.
    for (int i = 0; i < n; ++i) {
        // With n = 3 and sources 1, 0, 2, the copies land on 3 or higher, so filling slot 0 cannot
        // destroy the source of slot 1. Their close-on-exec flag is not passed on by dup2, so the
        // slots stay open across exec.
        args->spare_fds[i] = fcntl(args->child_fds[i], F_DUPFD_CLOEXEC, n);
        if (args->spare_fds[i] < 0) return -1;
    }
    for (int i = 0; i < n; ++i)
        if (dup2(args->spare_fds[i], i) < 0) return -1;
    for (int i = 0; i < n; ++i) {
        close(args->spare_fds[i]);
        // A source below n has the number of a slot that was just filled, so it must stay open.
        if (args->child_fds[i] >= n) close(args->child_fds[i]);
    }
    return 0;
}

int Process::kill(int sig) { return manager->signalChild(this, sig); }

int Process::killGroup(int sig) { return manager->signalGroup(this, sig); }

void Process::handle(int) { manager->reap(); }

namespace {

// The monotonic clock keeps a deadline from moving when the system time is set.
long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Logs each line separately, including empty ones and a last line without a newline: "a\n\nb"
// gives "a", "" and "b".
void logLines(const char* label, const string& got) {
    const char* name = label ? label : "stderr";
    int start = 0;
    while (start < got.length()) {
        int end = got.find('\n', start);
        if (end < 0) end = got.length();
        string line = got.substr(start, end - start);
        dprintfx(D_ALWAYS, "%s: %s\n", name, line.c_str());
        start = end + 1;
    }
}

}  // namespace

// Appends what it reads to text and returns the number of bytes. The timeout is in seconds, and 0
// or less means reading until end of file. Running out of time is no error: what has arrived by
// then is returned.
int Process::reportStdErr(FileDesc* fd, const char* label, int timeout, string& text) {
    if (!fd || fd->fd() < 0) {
        errno = EBADF;
        return -1;
    }
    long long deadline = timeout > 0 ? nowMs() + 1000LL * timeout : 0;
    string got;
    int rc = 0;
    {
        BlockingScope blocked;
        char buf[4096];
        for (;;) {
            if (timeout > 0) {
                long long left = deadline - nowMs();
                if (left <= 0) break;
                struct pollfd p = {fd->fd(), POLLIN, 0};
                int ready = poll(&p, 1, static_cast<int>(left));
                // The remaining time is worked out again after an interruption, so signals do not
                // extend the wait.
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) break;
                if (ready < 0) {
                    rc = -1;
                    break;
                }
            }
            ssize_t n = fd->read(buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) {
                rc = -1;
                break;
            }
            got += string(buf, static_cast<int>(n));
        }
    }
    // Kept because appending and logging may change errno. Output read before an error is still
    // appended and logged.
    int err = errno;
    text += got;
    logLines(label, got);
    if (rc < 0) {
        errno = err;
        return -1;
    }
    return got.length();
}
