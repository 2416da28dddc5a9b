// The fixtures of qvrconfig's tests (qvrapi/config/testdata/qvrconfig) and
// the substitution of the names the tests give their files.
#ifndef QV_COMMANDS_QVRCONFIG_QVRCONFIG_FIXTURES_H
#define QV_COMMANDS_QVRCONFIG_QVRCONFIG_FIXTURES_H

#include <string>

#include "support/ScratchDir.h"

inline std::string fixture(const std::string& name) {
    return ScratchDir::readText(std::string(QV_CONFIG_TESTDATA) + "/qvrconfig/" + name);
}

// `text` with every `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

#endif
