// The framework's error object, thrown as a pointer: `throw new QvError(...)`.
// The catcher owns it: it turns it into a message (explain) and deletes it.
// An error may carry the error that caused it, which it owns and deletes.
#ifndef QV_UTIL_QV_ERROR_H
#define QV_UTIL_QV_ERROR_H

#include "util/DebugFlags.h"
#include "util/String.h"

class QvError {
public:
    enum Severity {
        SEVWARNING = 1,  // the operation may go on
        SEVERROR = 2,    // the operation failed
    };

    // An error with code -1, the flags D_ALWAYS, severity SEVERROR, no cause.
    explicit QvError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // `flags` are the debug flags its message is written with; takes `cause`.
    QvError(int code, DebugFlags flags, Severity severity, QvError* cause, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // The same, its text from the default printer's catalog (set, number)
    // with `format` as the built-in text.
    QvError(int code, DebugFlags flags, Severity severity, QvError* cause, int set, int number,
            const char* format, ...) __attribute__((format(printf, 8, 9)));
    virtual ~QvError();
    QvError(const QvError&) = delete;
    QvError& operator=(const QvError&) = delete;

    int code() const { return error_code; }
    DebugFlags flags() const { return error_flags; }
    Severity severity() const { return error_severity; }
    const string& text() const { return explanation; }
    const QvError* cause() const { return error_cause; }

    // Appends this error's text, then each cause's, to `out`.
    void explain(string& out) const;
    // Writes the explanation through dprintfx with `flags` (1: always).
    void explain(DebugFlags flags) const;
    // The same for a possibly null error.
    static void explain(const QvError* error, DebugFlags flags);

private:
    int error_code;
    DebugFlags error_flags;
    Severity error_severity;
    QvError* error_cause;
    string explanation;
};

#endif
