// Entries for the operating system's error log (syslog, facility daemon,
// priority error): fatal and notable conditions an administrator must find
// even when the daemon's own log is gone. Any thread may call it.
#ifndef QV_UTIL_ZUX_ERROR_LOG_H
#define QV_UTIL_ZUX_ERROR_LOG_H

class string;

// `code` identifies the condition; `source`, `line` and `version` say which
// build and which call site wrote it; `text` is the already formatted text.
void ZUXErrorLog(unsigned int code, const char* source, int line, const char* version,
                 const char* text);

// The entry text ZUXErrorLog hands to the system log.
string ZUXErrorLogEntry(unsigned int code, const char* source, int line, const char* version,
                        const char* text);

#endif
