// $(NAME) expansion of configuration values. NAME is a keyword of the
// configuration file (case ignored); its own value is expanded in turn. A
// name the file does not set gives the settings table's default for it, or
// nothing. Built over one set of keyword values, which must outlive it; one
// expander serves one read on one thread.
#ifndef QV_CONFIG_MACRO_EXPANSION_H
#define QV_CONFIG_MACRO_EXPANSION_H

#include <map>
#include <vector>

#include "config/ConfigValue.h"
#include "util/String.h"

class MacroExpansion {
public:
    // A chain of references longer than this is taken for a mistake; so is
    // an expanded value longer than MAX_LENGTH (references that double at
    // each level would otherwise fill memory).
    enum { MAX_DEPTH = 16, MAX_LENGTH = 1024 * 1024 };

    explicit MacroExpansion(const KeywordValues& globals) : globals(globals) {}
    MacroExpansion(const MacroExpansion&) = delete;
    MacroExpansion& operator=(const MacroExpansion&) = delete;

    // Expands `raw`, written at `file`, `line`, into `out`. 0, or -1 with the
    // fault appended to `errors` ("<file>, line <n>: <what>\n").
    int expand(const string& raw, const char* file, int line, string& out, string& errors);
    // The expanded value of a configuration file keyword; -1 when it cannot
    // be expanded (the fault is reported once, by the first call).
    int expandGlobal(const string& keyword, string& out, string& errors);

    // Names referred to that neither the file nor the settings table sets,
    // each once, where first met.
    struct Undefined {
        string name;
        string file;
        int line;
    };
    const std::vector<Undefined>& undefinedNames() const { return undefined; }

private:
    enum State { Expanding, Done, Failed };
    int expandText(const string& raw, const char* file, int line, string& out, string& errors);

    const KeywordValues& globals;
    std::map<string, State> state;
    std::map<string, string> expanded;
    std::vector<string> chain;  // keywords being expanded, outermost first
    std::vector<Undefined> undefined;
};

#endif
