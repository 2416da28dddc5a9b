/*
 * Logs that something is not implemented, then calls the function last given to
 * setNotImplementedEnd, unless it is null.
 */
#include "util/NotImplemented.h"

#include <atomic>

#include "util/Dprintf.h"

namespace {

std::atomic<void (*)()> end_after{nullptr};

}  // namespace

void notImplemented(const char* what) {
    dprintfx(D_ALWAYS, "NOT IMPLEMENTED: %s\n", what);
    void (*end)() = end_after.load();
    if (end) end();
}

void setNotImplementedEnd(void (*end)()) { end_after.store(end); }
