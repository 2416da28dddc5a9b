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
    string file;   // or, for a row of the database, the row's place
    int line = 0;  // 0: not a line of a file
};

// Where a value was written, for messages: "<file>, line <n>", or the place
// alone when it is no line of a file.
string configPlace(const char* file, int line);

// Keyed by the keyword in upper case: keywords compare without regard to case.
typedef std::map<string, ConfigValue> KeywordValues;

// The keyword as the maps keep it (upper case).
string canonicalKeyword(const char* keyword);
// A keyword is a letter or '_' followed by letters, digits and '_'.
bool validKeyword(const char* text, int length);

#endif
