#include "config/ConfigFileParser.h"

#include <cstring>

#include "config/ConfigValue.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// One line of a file without its line end (and a CR before it), blanks at
// both ends removed.
struct Line {
    const char* text;
    int length;
    int number;
};

// Calls `each` for every line that is neither blank nor a comment.
template <typename Each>
void eachLine(const char* text, Each each) {
    const char* at = text ? text : "";
    int number = 0;
    while (*at != '\0') {
        number++;
        const char* end = strchr(at, '\n');
        int length = end ? (int)(end - at) : (int)strlen(at);
        const char* next = end ? end + 1 : at + length;
        if (length > 0 && at[length - 1] == '\r') length--;
        while (length > 0 && blank(*at)) at++, length--;
        while (length > 0 && blank(at[length - 1])) length--;
        if (length > 0 && at[0] != '#') each(Line{at, length, number});
        at = next;
    }
}

// A message quotes at most a keyword, never the line: the file may be one
// its reader was not meant to see, and the messages reach whoever ran the
// reading program.
void fault(string& errors, const char* file, int line, const char* what) {
    string message;
    message.sprintf("%s, line %d: %s\n", file, line, what);
    errors += message;
}

// The keyword of a "KEYWORD = value" line, empty when it has none.
string keywordOf(const char* text, int length) {
    const char* equals = (const char*)memchr(text, '=', (size_t)length);
    if (equals == nullptr) return string();
    int keyLength = (int)(equals - text);
    while (keyLength > 0 && blank(text[keyLength - 1])) keyLength--;
    return validKeyword(text, keyLength) ? string(text, keyLength) : string();
}

// "KEYWORD = value"; false with the fault written when the text is not one.
bool keywordLine(const char* text, int length, int number, const char* file, KeywordLine& out,
                 string& errors) {
    const char* equals = (const char*)memchr(text, '=', (size_t)length);
    if (equals == nullptr) {
        fault(errors, file, number, "not a KEYWORD = value line");
        return false;
    }
    int keyLength = (int)(equals - text);
    while (keyLength > 0 && blank(text[keyLength - 1])) keyLength--;
    if (!validKeyword(text, keyLength)) {
        fault(errors, file, number, "not a keyword before '='");
        return false;
    }
    const char* value = equals + 1;
    int valueLength = length - (int)(value - text);
    while (valueLength > 0 && blank(*value)) value++, valueLength--;
    out.keyword = canonicalKeyword(string(text, keyLength).c_str());
    out.raw = string(value, valueLength);
    out.line = number;
    return true;
}

}  // namespace

int ConfigFileParser::parseKeywordFile(const char* text, const char* file,
                                       std::vector<KeywordLine>& out, string& errors) {
    int rc = 0;
    eachLine(text, [&](const Line& line) {
        KeywordLine parsed;
        if (keywordLine(line.text, line.length, line.number, file, parsed, errors))
            out.push_back(parsed);
        else
            rc = -1;
    });
    return rc;
}

int ConfigFileParser::parseStanzaFile(const char* text, const char* file,
                                      std::vector<StanzaText>& out, string& errors) {
    int rc = 0;
    bool inStanza = false;
    bool skipping = false;  // the lines of a bad label: already reported
    eachLine(text, [&](const Line& line) {
        const char* colon = (const char*)memchr(line.text, ':', (size_t)line.length);
        const char* equals = (const char*)memchr(line.text, '=', (size_t)line.length);
        const char* body = line.text;
        int bodyLength = line.length;
        // A label is the first word of its line, ended by ':' before any '='
        // (a value may hold a ':', as in "path = a:b"). What follows the ':'
        // is the stanza's first keyword line.
        if (colon != nullptr && (equals == nullptr || colon < equals)) {
            int nameLength = (int)(colon - line.text);
            while (nameLength > 0 && blank(line.text[nameLength - 1])) nameLength--;
            bool word = nameLength > 0;
            for (int i = 0; i < nameLength && word; i++)
                if (blank(line.text[i])) word = false;
            if (!word) {
                fault(errors, file, line.number, "not a stanza label");
                rc = -1;
                inStanza = false;
                skipping = true;
                return;
            }
            StanzaText stanza;
            stanza.name = string(line.text, nameLength);
            stanza.line = line.number;
            out.push_back(stanza);
            inStanza = true;
            skipping = false;
            body = colon + 1;
            bodyLength = line.length - (int)(body - line.text);
            while (bodyLength > 0 && blank(*body)) body++, bodyLength--;
            if (bodyLength == 0) return;
        } else if (skipping) {
            return;
        } else if (!inStanza) {
            string what = "a keyword line outside any stanza";
            string keyword = keywordOf(line.text, line.length);
            if (!keyword.empty()) what += ": \"" + keyword + "\"";
            fault(errors, file, line.number, what.c_str());
            rc = -1;
            return;
        }
        KeywordLine parsed;
        if (keywordLine(body, bodyLength, line.number, file, parsed, errors))
            out.back().lines.push_back(parsed);
        else
            rc = -1;
    });
    return rc;
}
