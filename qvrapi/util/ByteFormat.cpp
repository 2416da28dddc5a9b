#include "util/ByteFormat.h"

#include <cstdio>

string AbbreviatedByteFormat2(long long bytes) {
    static const char* const UNITS[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    char text[64];
    if (bytes < 1024) {
        snprintf(text, sizeof text, "%lld b", bytes);
        return string(text);
    }
    double value = (double)bytes;
    int unit = 0;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        unit++;
    }
    snprintf(text, sizeof text, "%.3f %s", value, UNITS[unit]);
    return string(text);
}
