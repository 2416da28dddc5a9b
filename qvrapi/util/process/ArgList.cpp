/*
 * Builds a null-terminated array of argument copies that the list owns, either one by one or by
 * splitting a line at blanks. An empty list uses the one-slot member array and needs no
 * allocation; the first add moves it to the heap, and reset goes back.
 */
#include "util/ArgList.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

ArgList::ArgList() : words(empty), count(0), capacity(1) { empty[0] = nullptr; }

ArgList::~ArgList() { reset(); }

void ArgList::reset() {
    for (int i = 0; i < count; ++i) free(words[i]);
    // The member array did not come from malloc and must not be freed.
    if (words != empty) free(words);
    words = empty;
    count = 0;
    capacity = 1;
    empty[0] = nullptr;
}

int ArgList::grow() {
    int slots = capacity < 8 ? 8 : capacity * 2;
    char** bigger = static_cast<char**>(malloc(sizeof(char*) * static_cast<size_t>(slots)));
    if (!bigger) return ENOMEM;
    // One more than count, to take the closing null along.
    memcpy(bigger, words, sizeof(char*) * static_cast<size_t>(count + 1));
    if (words != empty) free(words);
    words = bigger;
    capacity = slots;
    return 0;
}

int ArgList::add(const char* arg) {
    if (!arg) return EINVAL;
    return add(arg, static_cast<int>(strlen(arg)));
}

int ArgList::add(const char* arg, int length) {
    if (!arg || length < 0) return EINVAL;
    // A slot stays reserved for the null: 8 slots hold 7 arguments, and the eighth makes 16.
    if (count + 1 >= capacity && grow() != 0) return ENOMEM;
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!copy) return ENOMEM;
    memcpy(copy, arg, static_cast<size_t>(length));
    copy[length] = '\0';
    words[count++] = copy;
    words[count] = nullptr;
    return 0;
}

int ArgList::make(const char* line) {
    reset();
    if (!line) return EINVAL;
    const char* p = line;
    for (;;) {
        while (isBlank(*p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !isBlank(*p)) ++p;
        int rc = add(start, static_cast<int>(p - start));
        if (rc != 0) {
            // Half a command line is never left behind.
            reset();
            return rc;
        }
    }
    return count > 0 ? 0 : EINVAL;
}
