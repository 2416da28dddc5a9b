/*
 * Wraps C string calls so that a null pointer reads as empty text or zero, and adds strict decimal
 * parsers, a local-time formatter and a directory splitter. Null and "" therefore compare equal in
 * the comparisons, while duplicating null gives null. The parsers return 0 or -1 and write the
 * result only on success; the 32-bit one range-checks what the 64-bit one parsed.
 */
#include "util/TextFunctions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "util/String.h"

int strcmpx(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : ""); }

int strcasecmpx(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : ""); }

char* strdupx(const char* text) { return text ? strdup(text) : nullptr; }

int strlenx(const char* text) { return text ? (int)strlen(text) : 0; }

int atoix(const char* text) { return text ? atoi(text) : 0; }

int atoi64x(const char* text, int64_t* value) {
    if (!text) return -1;
    errno = 0;
    char* end = nullptr;
    long long parsed = strtoll(text, &end, 10);
    // strtoll reports overflow only through errno, hence the reset above. An unmoved end means no
    // digits were found, as in "" or "abc".
    if (end == text || errno == ERANGE) return -1;
    while (*end == ' ' || *end == '\t' || *end == '\n') end++;
    if (*end != '\0') return -1;
    *value = (int64_t)parsed;
    return 0;
}

int atoi32x(const char* text, int* value) {
    int64_t parsed = 0;
    if (atoi64x(text, &parsed) != 0 || parsed < INT_MIN || parsed > INT_MAX) return -1;
    *value = (int)parsed;
    return 0;
}

char* strtok_rx(char* text, const char* separators, char** save) {
    return strtok_r(text, separators, save);
}

char* NLS_Time_r(char* buffer, int size, time_t when) {
    struct tm local;
    if (size <= 0) return buffer;
    // A strftime result of 0 leaves the buffer unspecified, so it is emptied to stay a valid
    // string.
    if (!localtime_r(&when, &local) || strftime(buffer, size, "%a %b %d %H:%M:%S %Y", &local) == 0)
        buffer[0] = '\0';
    return buffer;
}

string NLS_Time_r(time_t when) {
    char buffer[64];
    return string(NLS_Time_r(buffer, sizeof buffer, when));
}

int nls_verify_string(const char*, const char* text) {
    if (!text) return 0;
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        if (*c > 0x7F) return 1;
    }
    return 0;
}

char* dirname_qv(const char* path, char* buffer, int size) {
    if (path == nullptr || *path == '\0' || buffer == nullptr || size <= 0) return nullptr;
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/') end--;
    while (end > 0 && path[end - 1] != '/') end--;
    // For "/a//b/" end is now 4, just behind the second slash, and the trimming below leaves "/a".
    // A plain "file" ends at 0 and gives ".".
    const char* dir = path;
    size_t length = end;
    if (end == 0) {
        dir = ".";
        length = 1;
    } else {
        while (length > 1 && dir[length - 1] == '/') length--;
    }
    if (length + 1 > (size_t)size) return nullptr;
    memcpy(buffer, dir, length);
    buffer[length] = '\0';
    return buffer;
}
