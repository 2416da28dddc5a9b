/*
 * Turns argument words into text that a remote shell reads back as the same words, and filters the
 * optional locale and core-directory words.
 */
#include "RemoteLines.h"

#include <cctype>

std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string remoteLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        // Even an empty word quotes to '', so `line` is empty only before the first word.
        if (!line.empty()) line += ' ';
        line += shellQuoted(w);
    }
    return line;
}

std::string langWord(const char* value) {
    if (value == nullptr || *value == '\0') return "";
    for (const char* p = value; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (!isalnum(c) && c != '_' && c != '.' && c != '@' && c != '-') return "";
    }
    return std::string("LANG=") + value;
}

std::vector<std::string> coreDumpWords(const std::string& dir) {
    if (dir.empty() || dir == "/tmp") return {};
    return {"-C", dir};
}
