/*
 * Starts a helper, drains its two output pipes on the calling thread, then waits for its exit.
 * Standard output goes to the caller's callback as it arrives, while standard error is collected
 * and logged once the helper has ended. The helper is in the master's process list from its start
 * until its exit status is known.
 */
#include "HelperRun.h"

#include <errno.h>
#include <poll.h>

#include "MasterUserProcess.h"
#include "UserProcessList.h"
#include "fwork/FileDesc.h"
#include "thread/BlockingScope.h"
#include "thread/Event.h"
#include "util/Dprintf.h"

namespace {

void logLines(const char* label, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        dprintfx(D_ALWAYS, "%s: %s\n", label, text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// Reads both pipes until each has ended (or failed).
void readOutputs(FileDesc* out, FileDesc* err, HelperRun& run, const OutputPiece& on_output) {
    // One byte more than a read can fill, so that each piece handed on ends in a NUL and can be
    // printed as a C string.
    char buf[HelperRun::OUTPUT_PIECE + 1];
    bool out_open = out != nullptr, err_open = err != nullptr;
    BlockingScope blocked;
    while (out_open || err_open) {
        // poll ignores an entry whose descriptor is -1, which keeps an ended pipe from waking the
        // loop again.
        struct pollfd p[2] = {{out_open ? out->fd() : -1, POLLIN, 0}, {err_open ? err->fd() : -1, POLLIN, 0}};
        int ready = poll(p, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            run.output_errno = errno;
            return;
        }
        if (out_open && p[0].revents != 0) {
            ssize_t n = out->read(buf, HelperRun::OUTPUT_PIECE);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && run.output_errno == 0) run.output_errno = errno;
            if (n <= 0) {
                out_open = false;
            } else {
                buf[n] = '\0';
                on_output(buf, (size_t)n);
            }
        }
        if (err_open && p[1].revents != 0) {
            ssize_t n = err->read(buf, HelperRun::OUTPUT_PIECE);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err_open = false;
            } else {
                // With 65000 bytes kept, room is 536 and a read of 8192 adds only those. At room 0
                // reading still goes on, so the helper can finish writing.
                size_t room = HelperRun::KEPT_STDERR - run.kept_stderr.size();
                run.kept_stderr.append(buf, (size_t)n < room ? (size_t)n : room);
            }
        }
    }
}

}  // namespace

HelperRun runHelper(Master& master, MasterUserStsnCheckpointProcess* process, const string& path,
                    const std::vector<std::string>& argv, bool stsn_log, const string& log_dir,
                    const char* label, const OutputPiece& on_output) {
    HelperRun run;
    std::vector<const char*> words;
    for (const std::string& a : argv) words.push_back(a.c_str());
    words.push_back(nullptr);
    process->prepare(stsn_log, log_dir);
    Event exited;
    FileDesc* fds[3] = {nullptr, nullptr, nullptr};
    if (process->open(&exited, fds, path.c_str(), words.data()) != 0) {
        // Saved before the deletes, which may change errno.
        run.start_errno = errno;
        for (FileDesc* fd : fds) delete fd;
        return run;
    }
    run.started = true;
    listUserProcess(master, process);
    // The helper reads nothing: its input ends at once.
    delete fds[0];
    // Comes before the wait: a helper stuck on a full pipe would never exit.
    readOutputs(fds[1], fds[2], run, on_output);
    delete fds[1];
    delete fds[2];
    run.wait_status = exited.wait();
    unlistUserProcess(master, process, &run.soft_limit);
    logLines(label, run.kept_stderr);
    return run;
}
