// The commands' option parser. An option string names the letters and what
// each takes: a letter alone takes no words; a letter followed by ':' or '^'
// takes the words after it up to the next word that begins with '-'; a
// letter followed by '!' and a character takes only the words after it that
// begin with that character. Letters may be combined in one word ("-lW");
// the text after a letter that takes words, in the same word, is its first
// word ("-d/tmp"). Words that belong to no option come back as '@'; a letter
// outside the option string comes back as itself, taking no words, so that
// a first pass can pass over the letters of the second. '?' is a letter
// like any other.
//
// The parser keeps its own copy of the words; the caller's argv is never
// changed. One parser is used by one thread.
#ifndef QV_UTIL_QV_GET_OPT_H
#define QV_UTIL_QV_GET_OPT_H

#include <vector>

#include "util/String.h"

class QvGetOpt {
public:
    // argv[0] is the program and is not read; argv[1 .. argc-1] are.
    QvGetOpt(int argc, char** argv, const char* options);
    QvGetOpt(const QvGetOpt&) = delete;
    QvGetOpt& operator=(const QvGetOpt&) = delete;

    // The next option's letter ('@' for words of no option), also stored in
    // *letter; -1 (and *letter -1) at the end.
    int next(int* letter);
    // A new NULL-terminated heap array of heap copies of the current
    // option's words, or null when it has none; release it with freelist.
    char** list() const;
    static void freelist(char** list);
    // The current option's first word, null when it has none; valid until
    // the parser goes.
    const char* value() const;

private:
    // What a letter takes: NONE, ANY word up to an option, or only words
    // that begin with `lead`.
    enum Takes { NONE, ANY, LEADING };
    Takes takes(char letter, char* lead) const;
    // Appends to `current` the words from `word` on that the option takes.
    void takeWords(Takes kind, char lead);
    bool isOption(const string& word) const { return word.length() > 1 && word[0] == '-'; }

    string options;
    std::vector<string> words;
    int word = 0;      // the word being read
    int inWord = 0;    // the next letter's place in an option word; 0: none
    std::vector<string> current;
};

#endif
