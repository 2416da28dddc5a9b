// Interim: writes enabled messages to standard error until the printers land.
#include "util/Dprintf.h"

#include <cstdio>
#include <cstring>

#include "util/String.h"

namespace {
string commandName("Quiverstack");
}

bool dprintf_enabled(DebugFlags flags) { return (flags & D_ALWAYS) != 0; }

// The set and number are ignored here. A print uses up the argument list, and ending it stays with
// the caller.
void vdprintfx(DebugFlags flags, int, int, const char* format, va_list args) {
    if (!dprintf_enabled(flags)) return;
    vfprintf(stderr, format, args);
}

void dprintfx(DebugFlags flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // This overload has no set and number to give, so it clears D_CATALOG and passes zeros; the
    // format itself is the text.
    vdprintfx(flags & ~D_CATALOG, 0, 0, format, args);
    va_end(args);
}

void dprintfx(DebugFlags flags, int set, int number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vdprintfx(flags, set, number, format, args);
    va_end(args);
}

const char* dprintf_command() { return commandName.c_str(); }
void set_dprintf_command(const char* name) { commandName = name; }
