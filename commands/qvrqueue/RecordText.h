// The small text functions of qvrqueue's records and listings: dates, a
// joined string vector, a cut text and NULL-terminated text lists.
#ifndef QV_COMMANDS_QVRQUEUE_RECORD_TEXT_H
#define QV_COMMANDS_QVRQUEUE_RECORD_TEXT_H

#include <ctime>

#include "util/String.h"

template <class T>
class Vector;

// The local time of *t: "MM/DD/YYYY hh:mm" for format 1, else "MM/DD hh:mm",
// in a static buffer the next call overwrites.
char* CreateTimeString(time_t* t, int format);
// The strings joined with single blanks as a new malloc'd text; null for a
// null vector.
char* VectorStringToChar3(Vector<string>* v);
// `s` itself when shorter than `max` characters; else its first `max`
// (at most 4095) in a static buffer the next call overwrites.
char* trunc_string(char* s, int max);
// The entries of a NULL-terminated list; 0 for null.
int size_of_list(void** list);
// Appends a copy of `text` to *list unless either is null or the list
// holds an equal text.
void add_string_to_list(char*** list, char* text);
// A new list holding a copy of `text`; null for a null text.
char** create_new_list(char* text);
// A malloc'd copy; null for null, and OutOfMemory when memory runs out.
char* copyText(const char* text);
char* copyText(const string& text);
// The host name without its domain (up to its first '.').
string trim_domain(const char* host);

#endif
