/*
 * Errors that carry a formatted text and own the error that caused them, so deleting the outermost
 * one deletes the whole chain. The explain methods walk from the outermost error down to the first
 * cause, putting each text on its own line, and append the result to a string or log it as one
 * message.
 */
#include "util/QvError.h"

#include <cstdarg>

#include "util/Dprintf.h"

QvError::QvError(const char* format, ...)
    : error_code(-1), error_flags(D_ALWAYS), error_severity(SEVERROR), error_cause(nullptr) {
    va_list args;
    va_start(args, format);
    vdprintfToBuf(explanation, D_ALWAYS, 0, 0, format, args);
    va_end(args);
}

QvError::QvError(int code, DebugFlags flags, Severity severity, QvError* cause, const char* format,
                 ...)
    : error_code(code), error_flags(flags), error_severity(severity), error_cause(cause) {
    va_list args;
    va_start(args, format);
    // The catalog flag is removed because this form has no set and number to look up.
    vdprintfToBuf(explanation, flags & ~D_CATALOG, 0, 0, format, args);
    va_end(args);
}

QvError::QvError(int code, DebugFlags flags, Severity severity, QvError* cause, int set, int number,
                 const char* format, ...)
    : error_code(code), error_flags(flags), error_severity(severity), error_cause(cause) {
    va_list args;
    va_start(args, format);
    vdprintfToBuf(explanation, flags | D_CATALOG, set, number, format, args);
    va_end(args);
}

QvError::~QvError() { delete error_cause; }

void QvError::explain(string& out) const {
    for (const QvError* e = this; e; e = e->error_cause) {
        out += e->explanation;
        int n = e->explanation.length();
        // A newline is added only between two texts, so the last one keeps its own ending.
        if (e->error_cause && n > 0 && e->explanation[n - 1] != '\n') out += '\n';
    }
}

void QvError::explain(DebugFlags flags) const {
    string text;
    explain(text);
    if (text.length() > 0 && text[text.length() - 1] != '\n') text += '\n';
    // The text is passed as an argument, so percent signs in it are not read as conversions.
    dprintfx(flags & ~D_CATALOG, "%s", text.c_str());
}

void QvError::explain(const QvError* error, DebugFlags flags) {
    if (error) error->explain(flags);
}
