// Private to the logging code: printf into a framework string, and the check
// that lets a catalog text stand in for the built-in text it replaces.
#ifndef QV_LOG_MESSAGE_FORMAT_H
#define QV_LOG_MESSAGE_FORMAT_H

#include <cstdarg>

class string;

namespace MessageFormat {

// Appends the formatted text to `out`; returns the number of characters added.
int vappend(string& out, const char* format, va_list args);
int append(string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when `candidate` can be formatted with the arguments that `reference`
// describes: every argument it converts exists in `reference` with the same
// type, it never mixes positional and plain conversions, and it has no %n.
// A catalog is data read at run time; a text that fails this check would read
// the wrong arguments or write memory, so the built-in text is used instead.
bool compatible(const char* candidate, const char* reference);

}  // namespace MessageFormat

#endif
