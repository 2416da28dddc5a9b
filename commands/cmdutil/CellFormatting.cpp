/*
 * Turns numbers and texts into short table cells by capping, choosing a format and cutting.
 */
#include "CellFormatting.h"

#include <cstdio>
#include <cstring>

#include "CommandMessages.h"

int p_imax(int a, int b) { return a < 0 ? 0 : (a < b ? a : b); }

int z_imax(int a, int b) { return a < 0 ? -1 : (a < b ? a : b); }

long long z_imax64(long long a, long long b) { return a < 0 ? -1 : (a < b ? a : b); }

double p_dmax(double a, double b) { return a < 0 ? 0.0 : (a < b ? a : b); }

const char* p_ndec(double d) {
    // The limit sits just under 100: with two decimals 99.996 would round up to "100.00", six
    // characters.
    if (d < 99.99) return "%.2f";
    if (d < 999.9) return "%.1f";
    return "%.0f";
}

char* DoubleToChar(double d) {
    static char buffer[32];
    if (d > 1e25) d = 1e25;
    if (d < -1e25) d = -1e25;
    // A short number is padded with blanks, so 12.5 is cut after "12.50". The clamp bounds the
    // text: sign, 26 digits and ".00" make 30 characters.
    snprintf(buffer, sizeof buffer, "%-27.2f", d);
    char* blank = strchr(buffer, ' ');
    if (blank != nullptr) *blank = '\0';
    return buffer;
}

char* truncate_string(char* dest, const char* src, int len) {
    if (dest == nullptr) return nullptr;
    if (len < 1 || src == nullptr) {
        dest[0] = '\0';
        return nullptr;
    }
    size_t n = strnlen(src, (size_t)len);
    memcpy(dest, src, n);
    // dest needs room for len + 1 bytes.
    dest[n] = '\0';
    return dest;
}

void NewLine() { dprintfx(USER_MESSAGE, 16, 6, "%1$s\n", ""); }
