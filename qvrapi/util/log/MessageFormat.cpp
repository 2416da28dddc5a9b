#include "MessageFormat.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/String.h"

namespace MessageFormat {

int vappend(string& out, const char* format, va_list args) {
    if (!format) return 0;
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n <= 0) return 0;
    if (n < (int)sizeof small) {
        out += small;
        return n;
    }
    char* big = (char*)malloc(n + 1);
    if (!big) return 0;
    va_copy(copy, args);
    vsnprintf(big, n + 1, format, copy);
    va_end(copy);
    out += big;
    free(big);
    return n;
}

int append(string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vappend(out, format, args);
    va_end(args);
    return n;
}

namespace {

// What one argument is read as; two conversions agree when their kinds do.
enum Kind {
    NONE,  // position not converted by the text
    INT,
    LONG,
    LONG_LONG,
    SIZE,
    INTMAX,
    PTRDIFF,
    WINT,
    DOUBLE,
    LONG_DOUBLE,
    TEXT,
    WIDE_TEXT,
    POINTER,
};

struct Conversions {
    bool ok = true;
    std::vector<Kind> kinds;  // index = argument position - 1
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "<digits>$" at p; returns the position or 0 (p unchanged) when absent.
int readPosition(const char*& p) {
    const char* q = p;
    int value = 0;
    while (isDigit(*q)) {
        if (value > 9999) return 0;
        value = value * 10 + (*q++ - '0');
    }
    if (q == p || *q != '$' || value == 0) return 0;
    p = q + 1;
    return value;
}

class Parser {
public:
    explicit Parser(const char* text) : p(text) {}

    Conversions run() {
        if (!p) return result;
        while (*p && result.ok) {
            if (*p++ != '%') continue;
            if (*p == '%') {
                p++;
                continue;
            }
            conversion();
        }
        return result;
    }

private:
    void fail() { result.ok = false; }

    // Records that the argument at `position` (0: the next one) is read as `kind`.
    void use(int position, Kind kind) {
        if (position > 0) {
            if (sequential) return fail();
            positional = true;
        } else {
            if (positional) return fail();
            sequential = true;
            position = ++next;
        }
        if ((int)result.kinds.size() < position) result.kinds.resize(position, NONE);
        Kind& slot = result.kinds[position - 1];
        if (slot != NONE && slot != kind) return fail();
        slot = kind;
    }

    // A '*' width or precision, with its own optional position.
    void star() {
        p++;
        use(readPosition(p), INT);
    }

    void conversion() {
        int position = readPosition(p);
        bool hasPosition = position > 0;
        if (hasPosition && sequential) return fail();
        if (!hasPosition && positional) {
            // "%m" reads no argument and may stand in either form.
            if (*p != 'm') return fail();
        }
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') p++;
        if (*p == '*') star();
        while (isDigit(*p)) p++;
        if (*p == '.') {
            p++;
            if (*p == '*') star();
            while (isDigit(*p)) p++;
        }
        if (!result.ok) return;
        int length = 0;  // 'h', 'H' (hh), 'l', 'q' (ll), 'L', 'j', 'z', 't'
        switch (*p) {
            case 'h':
                length = (p[1] == 'h') ? 'H' : 'h';
                p += (p[1] == 'h') ? 2 : 1;
                break;
            case 'l':
                length = (p[1] == 'l') ? 'q' : 'l';
                p += (p[1] == 'l') ? 2 : 1;
                break;
            case 'q':
            case 'L':
            case 'j':
            case 'z':
            case 'Z':
            case 't':
                length = (*p == 'Z') ? 'z' : *p;
                p++;
                break;
        }
        char c = *p;
        if (!c) return fail();
        p++;
        Kind kind;
        switch (c) {
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                kind = integerKind(length);
                break;
            case 'c':
                kind = (length == 'l') ? WINT : INT;
                break;
            case 'C':
                kind = WINT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                kind = (length == 'L' || length == 'q') ? LONG_DOUBLE : DOUBLE;
                break;
            case 's':
                kind = (length == 'l') ? WIDE_TEXT : TEXT;
                break;
            case 'S':
                kind = WIDE_TEXT;
                break;
            case 'p':
                kind = POINTER;
                break;
            case 'm':
                return;  // the text of errno; no argument
            default:
                return fail();  // %n among them: a catalog never writes memory
        }
        use(position, kind);
    }

    static Kind integerKind(int length) {
        switch (length) {
            case 'l':
                return LONG;
            case 'q':
            case 'L':
                return LONG_LONG;
            case 'j':
                return INTMAX;
            case 'z':
                return SIZE;
            case 't':
                return PTRDIFF;
            default:
                return INT;  // int, short and char all arrive as int
        }
    }

    const char* p;
    Conversions result;
    bool positional = false;
    bool sequential = false;
    int next = 0;
};

// Arguments that take one general register slot; the C library reads a
// position that a positional text skips as one of these.
bool fitsOneSlot(Kind kind) {
    return kind != DOUBLE && kind != LONG_DOUBLE;
}

}  // namespace

bool compatible(const char* candidate, const char* reference) {
    if (!candidate || !reference) return false;
    Conversions mine = Parser(candidate).run();
    Conversions theirs = Parser(reference).run();
    if (!mine.ok || !theirs.ok) return false;
    if (mine.kinds.size() > theirs.kinds.size()) return false;
    for (size_t i = 0; i < mine.kinds.size(); i++) {
        Kind want = theirs.kinds[i];
        if (mine.kinds[i] == NONE) {
            if (want != NONE && !fitsOneSlot(want)) return false;
        } else if (mine.kinds[i] != want) {
            return false;
        }
    }
    return true;
}

}  // namespace MessageFormat
