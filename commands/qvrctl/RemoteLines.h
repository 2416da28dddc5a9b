// The command lines qvrctl hands a remote shell and the words it passes
// on: every word of a remote line is quoted for the remote side's shell,
// so that it runs exactly the words given, and LANG goes only as a locale
// name.
#ifndef QV_COMMANDS_QVRCTL_REMOTE_LINES_H
#define QV_COMMANDS_QVRCTL_REMOTE_LINES_H

#include <string>
#include <vector>

// `word` in single quotes, each "'" written '\''.
std::string shellQuoted(const std::string& word);
// The words quoted and joined with one blank.
std::string remoteLine(const std::vector<std::string>& words);
// "LANG=<value>" when `value` is set and is a locale name (letters, digits,
// '_', '.', '@', '-'); "" otherwise.
std::string langWord(const char* value);
// The master's core-dump option: {"-C", dir} when `dir` is set and is not
// "/tmp", else nothing.
std::vector<std::string> coreDumpWords(const std::string& dir);

#endif
