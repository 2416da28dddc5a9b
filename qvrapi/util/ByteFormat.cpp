/*
 * Formats a byte count as a number and a unit, dividing by 1024 per step; the two public functions
 * differ in whether trailing zeros are dropped.
 */
#include "util/ByteFormat.h"

#include <cstdio>
#include <cstring>

namespace {

string abbreviatedBytes(long long bytes, bool trimmed) {
    static const char* const UNITS[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    char text[64];
    if (bytes < 1024) {
        snprintf(text, sizeof text, "%lld b", bytes);
        return string(text);
    }
    double value = (double)bytes;
    int unit = 0;
    // The bound of 6 keeps the index inside the seven UNITS.
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        unit++;
    }
    snprintf(text, sizeof text, "%.3f", value);
    if (trimmed) {
        // 1536 gives "1.500" and then "1.5"; 2048 gives "2.000", then "2." and, without the point,
        // "2".
        char* end = text + strlen(text);
        while (end > text && end[-1] == '0') *--end = '\0';
        if (end > text && end[-1] == '.') *--end = '\0';
    }
    string out(text);
    out += " ";
    out += UNITS[unit];
    return out;
}

}  // namespace

string AbbreviatedByteFormat2(long long bytes) { return abbreviatedBytes(bytes, false); }

string AbbreviatedByteFormat3(long long bytes) { return abbreviatedBytes(bytes, true); }
