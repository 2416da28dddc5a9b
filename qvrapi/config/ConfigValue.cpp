/*
 * Keeps keywords in upper case and gives faults a readable place.
 */
#include "config/ConfigValue.h"

#include <cctype>

string canonicalKeyword(const char* keyword) {
    string key(keyword);
    key.toUpper();
    return key;
}

bool validKeyword(const char* text, int length) {
    if (text == nullptr || length <= 0) return false;
    // The isalpha family is undefined for negative char values, hence the cast.
    unsigned char first = (unsigned char)text[0];
    if (!isalpha(first) && first != '_') return false;
    for (int i = 1; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (!isalnum(c) && c != '_') return false;
    }
    return true;
}

string configPlace(const char* file, int line) {
    string place(file ? file : "");
    if (line > 0) {
        string n;
        n.sprintf(", line %d", line);
        place += n;
    }
    return place;
}
