// dprintfx: the one entry point of every message of the system. A message
// goes to the process's default printer (Printer::setDefPrinter) when one of
// its flag bits is enabled there; D_ALWAYS (0x1) is always enabled. With bit
// D_CATALOG (0x80) a catalog set and number follow the flags, and the format
// is the default text used when the printer's catalog has no such message
// (or has one whose conversions do not fit the arguments). Both texts may use
// positional arguments ("%1$s"). Every function here may be called from any
// thread; one message is written whole, never interleaved with another.
#ifndef QV_UTIL_DPRINTF_H
#define QV_UTIL_DPRINTF_H

#include <cstdarg>

#include "util/DebugFlags.h"

class string;

void dprintfx(DebugFlags flags, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dprintfx(DebugFlags flags, int set, int number, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The catalog is consulted only when `flags` holds D_CATALOG.
void vdprintfx(DebugFlags flags, int set, int number, const char* format, va_list args);

// True when a message with these flags would be written (or kept in the log
// buffer) now: lets a caller skip building costly arguments.
bool dprintf_enabled(DebugFlags flags);

// Formats a message into `buf`, replacing its text, whatever the flags enable;
// the catalog form takes its text from the default printer's catalog.
// Returns the length of the text.
int dprintfToBuf(string& buf, DebugFlags flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int dprintfToBuf(string& buf, DebugFlags flags, int set, int number, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int vdprintfToBuf(string& buf, DebugFlags flags, int set, int number, const char* format,
                  va_list args);

// The program's command name, the first argument of most catalog messages.
// Set once at start-up, before other threads run.
const char* dprintf_command();
void set_dprintf_command(const char* name);

#endif
