/*
 * Turns a format and its arguments into text in a caller's buffer, one character at a time through
 * Out, and writes text to a descriptor. Text that does not fit is cut off without an error. A
 * separate flag records whether this process was marked as a framework child.
 */
#include "ChildSafe.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

// Fork copies the flag, so marking a child leaves its parent unmarked, while the child's own
// children start out marked.
volatile sig_atomic_t framework_child = 0;

struct Out {
    char* buf;
    size_t size;
    size_t used;
    void put(char c) {
        // The last byte is kept for the terminator: a size of 4 takes three characters and drops
        // the rest.
        if (used + 1 < size) buf[used++] = c;
    }
    void puts(const char* s) {
        if (!s) s = "(null)";
        while (*s) put(*s++);
    }
    void putUnsigned(unsigned long long v, unsigned base) {
        // Enough for 64 bits in the bases used here: base 10 needs at most 20 digits, base 16
        // needs 16.
        char digits[24];
        int n = 0;
        // Runs at least once so that 0 prints as "0". Digits come lowest first and are put out
        // backwards: 26 in base 16 yields 'a', '1' and prints "1a".
        do {
            unsigned d = static_cast<unsigned>(v % base);
            digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
            v /= base;
        } while (v != 0);
        while (n > 0) put(digits[--n]);
    }
    void putSigned(long long v) {
        if (v < 0) {
            put('-');
            // Negating the most negative value overflows; go through unsigned.
            putUnsigned(0ULL - static_cast<unsigned long long>(v), 10);
        } else {
            putUnsigned(static_cast<unsigned long long>(v), 10);
        }
    }
};

}  // namespace

namespace ChildSafe {

size_t length(const char* text) {
    size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

void writeAll(int fd, const char* text, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w < 0) {
            // A signal before any byte was written is no failure; other errors end the writing
            // without a report.
            if (errno == EINTR) continue;
            return;
        }
        text += w;
        n -= static_cast<size_t>(w);
    }
}

const char* errorText(int err) {
    // Null for a number it does not know, hence the fallback.
    const char* text = strerrordesc_np(err);
    return text ? text : "Unknown error";
}

size_t vformat(char* buf, size_t size, const char* format, va_list args) {
    if (size == 0) return 0;
    // %m must show the error the caller had, and the caller finds errno unchanged afterwards.
    int saved_errno = errno;
    Out out{buf, size, 0};
    for (const char* p = format; p && *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char* start = p++;
        int longs = 0;
        while (*p == 'l') {
            ++longs;
            ++p;
        }
        switch (*p) {
        case 's': out.puts(va_arg(args, const char*)); break;
        case 'c': out.put(static_cast<char>(va_arg(args, int))); break;
        case 'm': out.puts(errorText(saved_errno)); break;
        case '%': out.put('%'); break;
        case 'd':
        case 'i':
            // The type read must match the one passed, or the arguments after it would be read
            // wrongly.
            if (longs >= 2) out.putSigned(va_arg(args, long long));
            else if (longs == 1) out.putSigned(va_arg(args, long));
            else out.putSigned(va_arg(args, int));
            break;
        case 'u':
        case 'x': {
            unsigned base = *p == 'u' ? 10 : 16;
            if (longs >= 2) out.putUnsigned(va_arg(args, unsigned long long), base);
            else if (longs == 1) out.putUnsigned(va_arg(args, unsigned long), base);
            else out.putUnsigned(va_arg(args, unsigned int), base);
            break;
        }
        default:
            // Not understood: copy it, so the text still shows what was meant.
            for (const char* q = start; q <= p && *q; ++q) out.put(*q);
            // A format ending in "%" has p on the terminator already; one step back lets the
            // loop's ++p land there again instead of running past it. "50%" comes out as "50%".
            if (!*p) --p;
            break;
        }
    }
    buf[out.used] = '\0';
    errno = saved_errno;
    return out.used;
}

size_t format(char* buf, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = vformat(buf, size, format, args);
    va_end(args);
    return n;
}

void markFrameworkChild() { framework_child = 1; }
bool inFrameworkChild() { return framework_child != 0; }

}  // namespace ChildSafe
