// The line syntax of the configuration files: keyword files ("KEYWORD =
// value" lines) and stanza files (a label line "name:" and the keyword lines
// that follow it up to the next label). Parsing only splits and checks
// lines; expansion, kinds and defaults come after (ConfigurationReader).
// Stateless; callable from any thread.
#ifndef QV_CONFIG_CONFIG_FILE_PARSER_H
#define QV_CONFIG_CONFIG_FILE_PARSER_H

#include <vector>

#include "util/String.h"

struct KeywordLine {
    string keyword;  // upper case
    string raw;      // the value as written, blanks around it removed
    int line = 0;
    string where;  // not empty for a row of the database: its place
};

struct StanzaText {
    string name;   // the label
    int line = 0;  // the label line
    std::vector<KeywordLine> lines;
    int kind = -1;  // a row's stanza kind; -1: from its "type" line
    string where;   // as KeywordLine's
};

class ConfigFileParser {
public:
    // Each fault is appended to `errors` as "<file>, line <n>: <what>\n" and
    // makes the call return -1; the lines that are good are still given, so
    // that one read reports every fault of a file. <what> quotes at most the
    // line's keyword, never the line.

    // Lines of a keyword file, in file order.
    static int parseKeywordFile(const char* text, const char* file, std::vector<KeywordLine>& out,
                                string& errors);
    // Stanzas of a stanza file, in file order (a name may come twice).
    static int parseStanzaFile(const char* text, const char* file, std::vector<StanzaText>& out,
                               string& errors);
};

#endif
