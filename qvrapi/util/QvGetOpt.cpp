/*
 * Splits a command line into options and the words that belong to them, steered by an option
 * string. next() drives this: it walks the copied words with two shared positions, word and
 * inWord, asks takes() what a letter may take, and lets takeWords() gather that into current.
 * list() and value() read current, so they answer for the latest next() call.
 */
#include "util/QvGetOpt.h"

#include <cstdlib>
#include <cstring>

QvGetOpt::QvGetOpt(int argc, char** argv, const char* options_) : options(options_) {
    for (int i = 1; i < argc && argv[i]; i++) words.push_back(string(argv[i]));
}

QvGetOpt::Takes QvGetOpt::takes(char letter, char* lead) const {
    const char* o = options.c_str();
    for (int i = 0; o[i]; i++) {
        char c = o[i];
        if (c == ':' || c == '^') continue;
        if (c == '!') {
            if (o[i + 1]) i++;  // the character after '!' belongs to the marker
            continue;
        }
        if (c != letter) continue;
        if (o[i + 1] == ':' || o[i + 1] == '^') return ANY;
        if (o[i + 1] == '!' && o[i + 2]) {
            *lead = o[i + 2];
            return LEADING;
        }
        return NONE;
    }
    return NONE;
}

void QvGetOpt::takeWords(Takes kind, char lead) {
    while (word < (int)words.size()) {
        const string& w = words[word];
        if (isOption(w)) return;
        if (kind == LEADING && (w.empty() || w[0] != lead)) return;
        current.push_back(w);
        word++;
    }
}

int QvGetOpt::next(int* letter) {
    current.clear();
    int found = -1;
    if (inWord == 0 && word < (int)words.size() && !isOption(words[word])) {
        takeWords(ANY, 0);
        found = '@';
    } else if (inWord > 0 || word < (int)words.size()) {
        if (inWord == 0) inWord = 1;
        const string& w = words[word];
        char c = w[inWord];
        // Through unsigned char a byte such as 0xff comes back as 255 and cannot be mistaken for
        // the end, -1.
        found = (unsigned char)c;
        char lead = 0;
        Takes kind = takes(c, &lead);
        inWord++;
        string rest = w.substr(inWord);
        // In "-Wh a" with W taking nothing, the rest "h" stays and inWord becomes 2, so the next
        // call reads h from the same word.
        bool restTaken = !rest.empty() && (kind == ANY || (kind == LEADING && rest[0] == lead));
        if (rest.empty() || restTaken) {
            if (restTaken) current.push_back(rest);
            word++;
            inWord = 0;
            if (kind != NONE) takeWords(kind, lead);
        }
    }
    if (letter) *letter = found;
    return found;
}

char** QvGetOpt::list() const {
    if (current.empty()) return nullptr;
    // calloc leaves a null behind the last copy, so freelist() also works on a half-filled list.
    char** out = (char**)calloc(current.size() + 1, sizeof(char*));
    if (!out) return nullptr;
    for (size_t i = 0; i < current.size(); i++) {
        out[i] = strdup(current[i].c_str());
        if (!out[i]) {
            freelist(out);
            return nullptr;
        }
    }
    return out;
}

void QvGetOpt::freelist(char** list) {
    if (!list) return;
    for (char** w = list; *w; w++) free(*w);
    free(list);
}

// The pointer is good until next() clears current.
const char* QvGetOpt::value() const { return current.empty() ? nullptr : current[0].c_str(); }
