// Runs one helper program to its end within a deadline: the mail program of
// LocalMailer, the merge program of the RAS module and the configurator a
// program runs when it finds no configuration. Their callers hold locks
// while they wait, so a helper that hangs is killed at the deadline instead
// of holding those locks. The calling thread does the whole run; the
// framework's process manager starts and reaps the child, so a program whose
// manager reaps its children never has the helper's status taken from it.
#ifndef QV_UTIL_TIMED_CHILD_H
#define QV_UTIL_TIMED_CHILD_H

#include "util/String.h"

class TimedChild {
public:
    // The most of the child's output that is kept; the rest is read and
    // dropped, so that a talkative child never blocks on a full pipe.
    enum { OUTPUT_KEPT = 4096 };

    // Runs `path` (argument vector `argv`, null-terminated), writes `input`
    // to its standard input and then closes it, and keeps what it writes to
    // its standard output and error in `output`. When the child has not
    // ended `seconds` after its start it is killed with SIGKILL. Returns 0
    // when the child exited with status 0; otherwise -1, and `why` says
    // what happened ("could not be started: ...", "exited with status 75",
    // "was killed by signal 9", "did not end within 30 seconds and was
    // killed"). A controlled caller gives the control lock up while it waits.
    static int run(const char* path, const char* const* argv, const string& input, int seconds,
                   string& output, string& why);
    // The same with the deadline in milliseconds and at most `kept` bytes of
    // output kept; `status`, when not null, gets the child's wait status, -1
    // when it was not started, was killed at the deadline, could not be
    // watched or was collected elsewhere.
    static int runMs(const char* path, const char* const* argv, const string& input, int ms, int kept,
                     string& output, string& why, int* status);

    // Logs every non-empty line of a child's `output` as "<command>:
    // <label>: <line>", after a failed run.
    static void logOutput(const char* label, const string& output);
};

#endif
