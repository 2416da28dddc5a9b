/*
 * Keeps the newest bytes of appended text in a ring and hands them over as one string. start and
 * used mark the kept bytes, while overwritten and lastDropped let take tell whether its first line
 * is incomplete.
 */
#include "LogBuffer.h"

#include "util/String.h"

// A capacity of zero or less leaves on false, so append returns before it would divide by the
// ring's size.
LogBuffer::LogBuffer(int capacity) : ring(capacity > 0 ? capacity : 0) { on = capacity > 0; }

bool LogBuffer::enabled() {
    MutexLock held(lock);
    return on;
}

void LogBuffer::disable() {
    MutexLock held(lock);
    on = false;
    start = used = 0;
    overwritten = false;
    lastDropped = '\n';
}

void LogBuffer::append(const char* text, int length) {
    MutexLock held(lock);
    if (!on || !text || length <= 0) return;
    size_t cap = ring.size();
    size_t n = (size_t)length;
    if (n >= cap) {  // this message alone fills the buffer: keep its tail
        if (n > cap) {
            // With a capacity of 4, "abcdef" keeps "cdef" and records 'b', at index 6 - 4 - 1, as
            // the newest lost byte.
            lastDropped = text[n - cap - 1];
            overwritten = true;
        } else if (used > 0) {
            lastDropped = ring[(start + used - 1) % cap];
            overwritten = true;
        }
        text += n - cap;
        n = cap;
        start = 0;
        used = 0;
    }
    for (size_t i = 0; i < n; i++) {
        if (used == cap) {
            lastDropped = ring[start];
            start = (start + 1) % cap;
            used--;
            overwritten = true;
        }
        ring[(start + used) % cap] = text[i];
        used++;
    }
}

bool LogBuffer::take(string& out) {
    std::vector<char> text;
    bool cut;
    {
        MutexLock held(lock);
        if (!on || used == 0) return false;
        text.reserve(used + 1);
        for (size_t i = 0; i < used; i++) text.push_back(ring[(start + i) % ring.size()]);
        cut = overwritten && lastDropped != '\n';
        start = used = 0;
        overwritten = false;
    }
    size_t from = 0;
    // Had the last lost byte been a newline, the text would already begin at a line start and
    // nothing need be skipped.
    if (cut) {  // the first line lost its beginning
        while (from < text.size() && text[from] != '\n') from++;
        if (from < text.size()) from++;
    }
    // A cut text without a further line gives false, though the ring has already been emptied.
    if (from >= text.size()) return false;
    out = string(text.data() + from, (int)(text.size() - from));
    return true;
}
