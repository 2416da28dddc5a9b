#include "StringsConvert.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdutil/CmdUtil.h"

namespace {

const char* const FUNCTION = "char** strings_convert(char**, char)";
const char BREAK = '\n';

[[noreturn]] void outOfMemory() {
    dprintfx(USER_MESSAGE, 1, 10, "%1$s: 2512-010 Unable to allocate memory.\n", FUNCTION);
    exitCommand(255);
}

char* copyOf(const std::string& text) {
    char* copy = strdup(text.c_str());
    if (!copy) outOfMemory();
    return copy;
}

bool operatorLead(char c) { return c == '!' || c == '=' || c == '>' || c == '<'; }

}  // namespace

// The text is scanned from its end, so that a key is known once its
// delimiter has been met: the blank before a key ends the entry before it.
char** strings_convert(char** list, char delimiter) {
    std::string text;
    for (char** w = list; w && *w; w++) {
        text += *w;
        text += ' ';
    }
    if (text.empty()) return nullptr;
    bool delimiterSeen = false, inKey = false, pendingWord = false;
    for (int i = (int)text.size() - 1; i >= 0; i--) {
        char c = text[i];
        if (c == delimiter && delimiter == '=' && i > 0 && operatorLead(text[i - 1])) {
            if (delimiterSeen) return nullptr;  // an operator inside a key
            pendingWord = true;
            i--;  // the operator's first character is value text too
            continue;
        }
        if (c == delimiter) {
            if (i == 0) return nullptr;
            if (delimiterSeen) {
                if (!inKey) return nullptr;
                text[i] = BREAK;  // "a=b=c": "a=" ends here
                inKey = false;
            }
            delimiterSeen = true;
            continue;
        }
        if (c == ' ') {
            if (inKey) {
                text[i] = BREAK;
                inKey = false;
                delimiterSeen = false;
            }
            continue;
        }
        if (delimiterSeen) {
            inKey = true;
            pendingWord = false;
        } else {
            pendingWord = true;
        }
    }
    if (pendingWord) return nullptr;  // words before the first key

    std::vector<std::string> entries;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(BREAK, from);
        std::string piece = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!piece.empty() || at != std::string::npos) entries.push_back(piece);
        if (at == std::string::npos) break;
        from = at + 1;
    }
    char** out = (char**)calloc(entries.size() + 2, sizeof(char*));
    if (!out) outOfMemory();
    size_t n = 0;
    for (std::string& entry : entries) {
        if (entry.empty()) continue;
        if (entry.find(delimiter) == std::string::npos) entry += delimiter;
        out[n++] = copyOf(entry);
    }
    return out;
}
