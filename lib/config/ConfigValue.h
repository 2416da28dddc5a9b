// One keyword's value as the configuration gives it: the text written in the
// file, the text after $(NAME) expansion and where it was written, so that
// every later complaint about it can name the file and line. Plain values,
// copied freely.
#ifndef QV_CONFIG_CONFIG_VALUE_H
#define QV_CONFIG_CONFIG_VALUE_H

#include <map>

#include "util/String.h"

struct ConfigValue {
    string raw;    // as written, $(NAME) references unexpanded
    string value;  // after expansion
    string file;
    int line = 0;
};

// Keyed by the keyword in upper case: keywords compare without regard to case.
typedef std::map<string, ConfigValue> KeywordValues;

// The keyword as the maps keep it (upper case).
string canonicalKeyword(const char* keyword);
// A keyword is a letter or '_' followed by letters, digits and '_'.
bool validKeyword(const char* text, int length);

#endif
