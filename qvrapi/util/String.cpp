/*
 * A text class that keeps short texts in the object and longer ones on the heap. rep points to
 * small or to a malloc block, capacity counts the bytes there including the terminator, and
 * rep[len] is always '\0'. assign() replaces the text and reserve() makes room while keeping it;
 * most other changes go through these two. The constructors first set up the empty state, because
 * both need a valid rep and capacity.
 */
#include "util/String.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

string::string() : rep(small), len(0), capacity(SMALL_CAPACITY) { small[0] = '\0'; }

string::string(const char* text) : string() {
    if (text) assign(text, (int)strlen(text));
}

string::string(const char* text, int length) : string() {
    if (text && length > 0) assign(text, length);
}

string::string(const string& other) : string() { assign(other.rep, other.len); }

// An empty string takes the text as a move assignment would: a short text is
// copied without allocating, a heap buffer changes hands.
string::string(string&& other) noexcept : string() { *this = std::move(other); }

string::string(int value) : string() { sprintf("%d", value); }
string::string(long long value) : string() { sprintf("%lld", value); }
string::string(unsigned long long value) : string() { sprintf("%llu", value); }
string::string(double value) : string() { sprintf("%g", value); }

string::~string() {
    if (rep != small) free(rep);
}

string& string::operator=(const string& other) {
    if (this != &other) assign(other.rep, other.len);
    return *this;
}

string& string::operator=(string&& other) noexcept {
    if (this == &other) return *this;
    // A text in small is part of the other object and cannot change hands. It fits here without
    // allocating, since capacity never drops below SMALL_CAPACITY, and so noexcept holds.
    if (other.rep == other.small) {
        assign(other.rep, other.len);
    } else {
        if (rep != small) free(rep);
        rep = other.rep;
        len = other.len;
        capacity = other.capacity;
        // Without this both objects would free the same block.
        other.rep = other.small;
        other.capacity = SMALL_CAPACITY;
    }
    other.len = 0;
    other.small[0] = '\0';
    return *this;
}

string& string::operator=(const char* text) {
    if (!text) {
        assign("", 0);
    } else if (text >= rep && text < rep + capacity) {
        string copy(text);  // the text lies inside this string
        *this = copy;
    } else {
        assign(text, (int)strlen(text));
    }
    return *this;
}

// needed leaves out the terminator. With capacity 100, needed 100 gives 200 and needed 300 gives
// 301. If malloc fails, the string is still unchanged when bad_alloc is thrown.
void string::reserve(int needed) {
    if (needed + 1 <= capacity) return;
    int grown = capacity * 2;
    if (grown < needed + 1) grown = needed + 1;
    char* heap = (char*)malloc(grown);
    if (!heap) throw std::bad_alloc();
    memcpy(heap, rep, len + 1);
    if (rep != small) free(rep);
    rep = heap;
    capacity = grown;
}

void string::assign(const char* text, int length) {
    if (length + 1 > capacity) {
        if (rep != small) free(rep);
        rep = small;
        capacity = SMALL_CAPACITY;
        // The old text is going away, so reserve() should not carry it over.
        len = 0;
        reserve(length);
    }
    memmove(rep, text, length);
    rep[length] = '\0';
    len = length;
}

string& string::operator+=(const string& other) {
    // Appending in place would make memcpy's ranges overlap at the old terminator, which is both
    // the last byte read and the first one written.
    if (&other == this) {
        string copy(other);
        return *this += copy;
    }
    reserve(len + other.len);
    memcpy(rep + len, other.rep, other.len + 1);
    len += other.len;
    return *this;
}

string& string::operator+=(const char* text) {
    if (!text) return *this;
    string copy(text);  // the text may lie inside this string
    return *this += copy;
}

string& string::operator+=(char c) {
    reserve(len + 1);
    rep[len++] = c;
    rep[len] = '\0';
    return *this;
}

string& string::operator+=(int value) { return *this += string(value); }
string& string::operator+=(long long value) { return *this += string(value); }

int string::find(char c, int from) const {
    if (from < 0) from = 0;
    for (int i = from; i < len; i++)
        if (rep[i] == c) return i;
    return -1;
}

int string::find(const char* text, int from) const {
    // A start equal to len is allowed, and an empty text is found there. Unlike the search for a
    // character, a negative start finds nothing.
    if (!text || from < 0 || from > len) return -1;
    const char* hit = strstr(rep + from, text);
    return hit ? (int)(hit - rep) : -1;
}

int string::rfind(char c) const {
    for (int i = len - 1; i >= 0; i--)
        if (rep[i] == c) return i;
    return -1;
}

string string::substr(int start, int count) const {
    if (start < 0) start = 0;
    if (start >= len) return string();
    int available = len - start;
    // A negative count means the rest: from 13 in "host.example.org" 3 characters are available,
    // so 100 is cut to 3.
    if (count < 0 || count > available) count = available;
    return string(rep + start, count);
}

string& string::strtrunc(int n) {
    if (n >= 0 && n < len) {
        len = n;
        rep[len] = '\0';
    }
    return *this;
}

string& string::toLower() {
    // tolower() is undefined for negative values, which a plain char above 127 can be.
    for (int i = 0; i < len; i++) rep[i] = (char)tolower((unsigned char)rep[i]);
    return *this;
}

string& string::toUpper() {
    for (int i = 0; i < len; i++) rep[i] = (char)toupper((unsigned char)rep[i]);
    return *this;
}

string& string::margin(int n) {
    if (n < 1 || len == 0) return *this;
    string indented;
    for (int i = 0; i < len; i++) {
        // The indent waits for a character to follow the line end, so "a\nb\n" gets no blanks
        // after its last newline.
        if (i == 0 || rep[i - 1] == '\n')
            for (int b = 0; b < n; b++) indented += ' ';
        indented += rep[i];
    }
    return *this = indented;
}

string& string::trim() {
    int begin = 0, end = len;
    while (begin < end && isspace((unsigned char)rep[begin])) begin++;
    while (end > begin && isspace((unsigned char)rep[end - 1])) end--;
    memmove(rep, rep + begin, end - begin);
    len = end - begin;
    rep[len] = '\0';
    return *this;
}

int string::sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsprintf(format, args);
    va_end(args);
    return n;
}

// Formats twice, first to measure and then to write. The first pass uses up args, so the second
// needs its own copy. On a format error the string becomes empty and -1 is returned.
int string::vsprintf(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int needed = vsnprintf(nullptr, 0, format, args);
    if (needed < 0) {
        va_end(again);
        assign("", 0);
        return -1;
    }
    // Written to a separate string, so an argument may point into this one.
    string out;
    out.reserve(needed);
    vsnprintf(out.rep, needed + 1, format, again);
    va_end(again);
    out.len = needed;
    *this = static_cast<string&&>(out);
    return needed;
}

bool operator==(const string& a, const string& b) {
    // Compares the full length, zero bytes included, while the comparisons below stop at the first
    // zero byte.
    return a.len == b.len && memcmp(a.rep, b.rep, a.len) == 0;
}

bool operator==(const string& a, const char* b) { return strcmp(a.rep, b ? b : "") == 0; }

bool operator<(const string& a, const string& b) { return strcmp(a.rep, b.rep) < 0; }

string operator+(const string& a, const string& b) {
    string out(a);
    out += b;
    return out;
}

string operator+(const string& a, const char* b) {
    string out(a);
    out += b;
    return out;
}

string operator+(const char* a, const string& b) {
    string out(a);
    out += b;
    return out;
}
