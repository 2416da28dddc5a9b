// dprintfx: the one entry point of every message of the system. A message
// goes to the process's default printer when one of its flag bits is
// enabled there (bit 0x1 is always enabled). With bit D_CATALOG (0x80) a
// catalog set and number follow the flags, and the format is the default
// text used when the catalog has no such message; catalog texts may use
// positional arguments ("%1$s").
#ifndef QV_UTIL_DPRINTF_H
#define QV_UTIL_DPRINTF_H

#include <cstdarg>

class string;

typedef unsigned long long DebugFlags;

enum : DebugFlags {
    D_ALWAYS = 0x1,
    D_CATALOG = 0x80,
};

void dprintfx(DebugFlags flags, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dprintfx(DebugFlags flags, int set, int number, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void vdprintfx(DebugFlags flags, int set, int number, const char* format, va_list args);

// True when a message with these flags would be written now.
bool dprintf_enabled(DebugFlags flags);

// The program's command name, the first argument of most catalog messages.
const char* dprintf_command();
void set_dprintf_command(const char* name);

#endif
