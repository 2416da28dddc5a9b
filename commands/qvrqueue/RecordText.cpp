/*
 * Builds the texts and string lists that records and listings use. Joined texts, lists and their
 * entries are heap memory, with copyText making each string copy, while dates and cut texts reuse
 * static buffers. A list stores no count: its end is the NULL entry, which size_of_list searches
 * for and add_string_to_list writes again after growing.
 */
#include "RecordText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdutil/CmdUtil.h"
#include "fwork/Vector.h"

char* CreateTimeString(time_t* t, int format) {
    static char buffer[64];
    struct tm local;
    localtime_r(t, &local);
    if (format == 1)
        snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                 local.tm_year + 1900, local.tm_hour, local.tm_min);
    else
        snprintf(buffer, sizeof buffer, "%02d/%02d %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min);
    return buffer;
}

char* VectorStringToChar3(Vector<string>* v) {
    if (v == nullptr) return nullptr;
    string joined;
    for (int i = 0; i < v->size(); i++) {
        if (i > 0) joined += " ";
        joined += (*v)[i];
    }
    return copyText(joined.c_str());
}

char* trunc_string(char* s, int max) {
    static char buffer[4096];
    // A text of exactly `max` characters is copied too, and comes out whole.
    if (s == nullptr || (int)strlen(s) < max) return s;
    if (max > 4095) max = 4095;
    if (max < 0) max = 0;
    memcpy(buffer, s, max);
    buffer[max] = '\0';
    return buffer;
}

int size_of_list(void** list) {
    int n = 0;
    while (list != nullptr && list[n] != nullptr) n++;
    return n;
}

void add_string_to_list(char*** list, char* text) {
    if (list == nullptr || *list == nullptr || text == nullptr) return;
    int n = size_of_list((void**)*list);
    for (int i = 0; i < n; i++)
        if (strcmp((*list)[i], text) == 0) return;
    // Space for the n old entries, the new one and the NULL, so 2 entries grow to 4 slots. The
    // block may move: *list must be heap memory, and other pointers to it go stale.
    char** grown = static_cast<char**>(realloc(*list, (n + 2) * sizeof(char*)));
    if (grown == nullptr) OutOfMemory();
    grown[n] = copyText(text);
    grown[n + 1] = nullptr;
    *list = grown;
}

char** create_new_list(char* text) {
    if (text == nullptr) return nullptr;
    char** list = static_cast<char**>(calloc(2, sizeof(char*)));
    if (list == nullptr) OutOfMemory();
    list[0] = copyText(text);
    return list;
}

char* copyText(const char* text) {
    if (text == nullptr) return nullptr;
    char* copy = strdup(text);
    if (copy == nullptr) OutOfMemory();
    return copy;
}

char* copyText(const string& text) { return copyText(text.c_str()); }

string trim_domain(const char* host) {
    if (host == nullptr) return string("");
    // For "node1.example.com" the dot is at offset 5, which leaves "node1".
    const char* dot = strchr(host, '.');
    return dot == nullptr ? string(host) : string(host, (int)(dot - host));
}
