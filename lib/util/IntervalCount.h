// Counts an event that can come in floods and says when a log line about it
// is due: at the first one, then at most once per interval, with how many
// happened since the line before. A flood then costs a line per interval,
// not one per event. Not locked: one thread counts, or its caller locks.
#ifndef QV_UTIL_INTERVAL_COUNT_H
#define QV_UTIL_INTERVAL_COUNT_H

#include "thread/MonotonicTime.h"

class IntervalCount {
public:
    explicit IntervalCount(int seconds) : interval_ms(seconds * 1000L) {}

    // Counts one event; true when a line is due, with the events it reports
    // (this one included) in *count.
    bool note(long* count) {
        pending++;
        if (reported && msUntil(next_line) > 0) return false;
        *count = pending;
        pending = 0;
        reported = true;
        next_line = plusMs(monotonicNow(), interval_ms);
        return true;
    }

    // Nothing counted since the last line, and that line's interval is
    // over: forgetting this count would lose nothing.
    bool quiet() const { return pending == 0 && msUntil(next_line) == 0; }

private:
    long interval_ms;
    long pending = 0;
    bool reported = false;
    timespec next_line = {0, 0};
};

#endif
