/*
 * Keeps lines logged before the log opens and repeats them once it has. note prints a line at once
 * and, until logOpened runs, also stores a copy, counting those beyond the limit. logOpened
 * replays the copies a single time.
 */
#include "util/EarlyLines.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "thread/Mutex.h"
#include "util/Dprintf.h"
#include "util/String.h"

namespace {
struct Kept {
    Mutex lock;
    bool opened = false;
    std::vector<std::string> lines;
    long dropped = 0;
};
// Allocated once and never freed, so a note from a static destructor still finds a live lock.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}
}  // namespace

void EarlyLines::note(const char* format, ...) {
    string text;
    va_list args;
    va_start(args, format);
    text.vsprintf(format, args);
    va_end(args);
    dprintfx(D_ALWAYS, "%s", text.c_str());
    Kept& k = kept();
    MutexLock hold(k.lock);
    if (k.opened) return;
    if (k.lines.size() < (size_t)EARLY_LINES_KEPT) k.lines.push_back(text.c_str());
    else k.dropped++;
}

void EarlyLines::logOpened() {
    std::vector<std::string> lines;
    long dropped;
    {
        Kept& k = kept();
        MutexLock hold(k.lock);
        if (k.opened) return;
        k.opened = true;
        lines.swap(k.lines);
        dropped = k.dropped;
    }
    // Works on the swapped-out copy after the lock is released, so no logging happens under it.
    for (const std::string& line : lines)
        dprintfx(D_ALWAYS, "Before the log opened: %s", line.c_str());
    if (dropped > 0)
        dprintfx(D_ALWAYS, "Before the log opened: %ld more such lines, on standard error only.\n",
                 dropped);
}
