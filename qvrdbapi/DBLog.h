// The database library's messages. libqvrdbapi links nothing of the
// framework, so it hands each message to a hook: the framework installs one
// that writes to its log; without one, messages go to standard error. The
// hook and the trace level are process-wide, may be set from any thread and
// are read at each message; a hook must be callable from any thread.
// Messages never hold a password: connection strings are not logged, and
// bound values are shown only in statement traces.
#ifndef QVRDBAPI_DB_LOG_H
#define QVRDBAPI_DB_LOG_H

enum DBLogLevel {
    DB_LOG_ERROR = 0,  // a failed operation: always passed on
    DB_LOG_TRACE = 1,  // connections, statements and their bound values
};

typedef void (*DBLogHook)(int level, const char* text);

class DBLog {
public:
    // Null restores the default (standard error).
    static void setHook(DBLogHook hook);
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static bool tracing();
};

// The trace level: 0 passes errors only, 1 (or more) traces too.
void dbtrace_config(int level);

#endif
