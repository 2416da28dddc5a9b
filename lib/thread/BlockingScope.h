// A scope in which the calling thread may block for a long time (socket I/O,
// a child wait, a sleep): a thread holding the global control lock gives it up
// on entry and takes it back on exit. Framework waits use it themselves; code
// that blocks outside them (the stream and process families) wraps the
// blocking call in one.
#ifndef QV_THREAD_BLOCKING_SCOPE_H
#define QV_THREAD_BLOCKING_SCOPE_H

#include "thread/Thread.h"

class BlockingScope {
public:
    BlockingScope() : released(Thread::loseControl()) {}
    ~BlockingScope() {
        if (released) Thread::gainControl();
    }
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    int released;
};

#endif
