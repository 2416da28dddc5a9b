// Private to the logging code: a Printer's in-memory log, the last `capacity`
// bytes of every message it was given whatever its flags, kept so that a
// failing process can write the detail its log left out (dumpLogsToFile).
// Guarded by its own lock; any thread may append, take or disable.
#ifndef QV_LOG_LOG_BUFFER_H
#define QV_LOG_LOG_BUFFER_H

#include <vector>

#include "thread/Mutex.h"

class string;

class LogBuffer {
public:
    explicit LogBuffer(int capacity);

    bool enabled();
    // Keeps no more text from now on and forgets what it held.
    void disable();
    void append(const char* text, int length);
    // Moves the kept text into `out`, starting at a line start when older
    // text was pushed out; false when nothing is kept.
    bool take(string& out);

private:
    Mutex lock;
    std::vector<char> ring;
    size_t start = 0;  // oldest byte
    size_t used = 0;
    bool overwritten = false;
    char lastDropped = '\n';  // the newest byte pushed out
    bool on = true;
};

#endif
