/*
 * Formats each message and gives it to the hook, or to standard error when none is set. Errors go
 * out at any level, traces only from DB_LOG_TRACE up.
 */
#include "qvrdbapi/DBLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::atomic<DBLogHook> logHook{nullptr};
std::atomic<int> traceLevel{0};

void pass(int level, const char* format, va_list args) {
    char buf[2048];
    int n = vsnprintf(buf, sizeof buf, format, args);
    if (n < 0) return;
    std::string text(buf);
    // vsnprintf returns the full length, so 2048 or more means the text was cut to 2047
    // characters.
    if (static_cast<size_t>(n) >= sizeof buf) text += "...";
    // Loaded once, so a concurrent setHook(nullptr) cannot come between test and call.
    DBLogHook hook = logHook.load();
    if (hook != nullptr) {
        hook(level, text.c_str());
    } else {
        fprintf(stderr, "%s\n", text.c_str());
    }
}

}  // namespace

void DBLog::setHook(DBLogHook hook) { logHook.store(hook); }

bool DBLog::tracing() { return traceLevel.load() >= DB_LOG_TRACE; }

void DBLog::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    pass(DB_LOG_ERROR, format, args);
    va_end(args);
}

void DBLog::trace(const char* format, ...) {
    if (!tracing()) return;
    va_list args;
    va_start(args, format);
    pass(DB_LOG_TRACE, format, args);
    va_end(args);
}

void dbtrace_config(int level) { traceLevel.store(level); }
