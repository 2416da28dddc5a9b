/*
 * Translates between debug settings text and a bit mask. parseDebugFlags() splits the text at
 * separators, tries each word as a number and then as a table name in any letter case, and ORs the
 * bits into a result that starts from D_ALWAYS. A word that is neither turns the return code to
 * -1, while the remaining words still count. debugFlagName() searches the same table the other
 * way.
 */
#include "util/DebugFlags.h"

#include <cerrno>
#include <cstdlib>

#include "util/String.h"
#include "util/TextFunctions.h"

namespace {

struct FlagName {
    const char* name;
    DebugFlags bit;
};

const FlagName FLAG_NAMES[] = {
#define QV_DEBUG_FLAG_ENTRY(name, bit) {#name, bit},
    QV_DEBUG_FLAG_TABLE(QV_DEBUG_FLAG_ENTRY)
#undef QV_DEBUG_FLAG_ENTRY
};

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; }

// A whole word that is a number: decimal, or hexadecimal after "0x".
bool readNumber(const string& word, DebugFlags* value) {
    const char* text = word.c_str();
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // strtoull() would accept a sign and wrap "-5" to a huge value. The empty check catches a bare
    // "0x".
    if (*text == '\0' || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    // Overflow is reported through errno, which a successful call leaves as it was.
    errno = 0;
    unsigned long long v = strtoull(text, &end, base);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

}  // namespace

int parseDebugFlags(const char* text, DebugFlags* mask, string* unknown) {
    DebugFlags result = D_ALWAYS;
    int rc = 0;
    const char* p = text ? text : "";
    while (*p) {
        while (*p && isSeparator(*p)) p++;
        const char* start = p;
        while (*p && !isSeparator(*p)) p++;
        // Trailing separators end here with no word left.
        if (p == start) break;
        string word(start, (int)(p - start));
        DebugFlags bits = 0;
        bool known = readNumber(word, &bits);
        for (const FlagName& f : FLAG_NAMES) {
            if (known) break;
            if (strcasecmpx(word.c_str(), f.name) == 0) {
                bits = f.bit;
                known = true;
            }
        }
        if (known) {
            result |= bits;
        } else {
            rc = -1;
            if (unknown) {
                if (!unknown->empty()) *unknown += ' ';
                *unknown += word;
            }
        }
    }
    // Stored even when rc is -1: "D_BOGUS D_LOCK" still yields D_LOCK's bit.
    if (mask) *mask = result;
    return rc;
}

const char* debugFlagName(DebugFlags bit) {
    for (const FlagName& f : FLAG_NAMES)
        if (f.bit == bit) return f.name;
    return nullptr;
}
