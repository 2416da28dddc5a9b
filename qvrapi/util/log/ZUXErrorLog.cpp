/*
 * Builds a one-line error entry from the command name, hex code, text and call site, and sends it
 * to the system log as a daemon error.
 */
#include "util/ZUXErrorLog.h"

#include <syslog.h>

#include "MessageFormat.h"
#include "util/Dprintf.h"
#include "util/String.h"

string ZUXErrorLogEntry(unsigned int code, const char* source, int line, const char* version,
                        const char* text) {
    string entry;
    MessageFormat::append(entry, "%s: error 0x%08X: %s (%s, line %d, version %s)", dprintf_command(),
                          code, text ? text : "", source ? source : "?", line,
                          version ? version : "?");
    return entry;
}

void ZUXErrorLog(unsigned int code, const char* source, int line, const char* version,
                 const char* text) {
    string entry = ZUXErrorLogEntry(code, source, line, version, text);
    // The entry is an argument, not the format, so percent signs in it stay text.
    syslog(LOG_DAEMON | LOG_ERR, "%s", entry.c_str());
}
