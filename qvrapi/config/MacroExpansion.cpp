/*
 * Replaces $(KEYWORD) in a text by the value of that global keyword. expandText scans the text and
 * calls expandGlobal for each reference, which runs expandText on the keyword's own raw text, so
 * the two recurse into each other. They share state, which marks keywords as Expanding, Done or
 * Failed, expanded, which keeps finished values, and chain, the keywords now open, outermost
 * first. out is set only on success.
 */
#include "config/MacroExpansion.h"

#include "config/SettingsTable.h"

namespace {

void fault(string& errors, const char* file, int line, const string& what) {
    string message;
    message.sprintf("%s: %s\n", configPlace(file, line).c_str(), what.c_str());
    errors += message;
}

}  // namespace

int MacroExpansion::expand(const string& raw, const char* file, int line, string& out,
                           string& errors) {
    return expandText(raw, file, line, out, errors);
}

int MacroExpansion::expandGlobal(const string& keyword, string& out, string& errors) {
    string key = canonicalKeyword(keyword.c_str());
    auto known = state.find(key);
    if (known != state.end()) {
        // The fault was reported when the keyword first failed, so further references to it add no
        // message.
        if (known->second == Failed) return -1;
        if (known->second == Done) {
            out = expanded[key];
            return 0;
        }
    }
    auto defined = globals.find(key);
    if (defined == globals.end()) {
        const SettingDef* setting = SettingsTable::find(key.c_str(), SettingGlobal);
        out = setting ? string(setting->defaultText) : string();
        return 0;
    }
    state[key] = Expanding;
    chain.push_back(key);
    string value;
    int rc = expandText(defined->second.raw, defined->second.file.c_str(), defined->second.line,
                        value, errors);
    chain.pop_back();
    state[key] = rc == 0 ? Done : Failed;
    if (rc != 0) return -1;
    expanded[key] = value;
    out = value;
    return 0;
}

int MacroExpansion::expandText(const string& raw, const char* file, int line, string& out,
                               string& errors) {
    string result;
    int length = raw.length();
    int i = 0;
    while (i < length) {
        if (raw[i] != '$' || i + 1 >= length || raw[i + 1] != '(') {
            result += raw[i++];
            continue;
        }
        int close = raw.find(')', i + 2);
        if (close < 0) {
            fault(errors, file, line, string("\"$(\" without its \")\""));
            return -1;
        }
        string name = raw.substr(i + 2, close - i - 2);
        name.trim();
        if (!validKeyword(name.c_str(), name.length())) {
            fault(errors, file, line, "$(" + name + ") does not name a keyword");
            return -1;
        }
        string key = canonicalKeyword(name.c_str());
        auto known = state.find(key);
        if (known != state.end() && known->second == Expanding) {
            string cycle;
            bool in = false;
            // Keywords that only led to the ring are left out: with the chain X, A, B and a
            // reference to A, the message shows A -> B -> A.
            for (const string& link : chain) {
                if (link == key) in = true;
                if (in) cycle += link + " -> ";
            }
            fault(errors, file, line, "$(" + name + ") refers back to itself: " + cycle + key);
            return -1;
        }
        // A finished value needs no further recursion, so it may be used at any depth.
        if ((known == state.end() || known->second != Done) && globals.count(key) != 0 &&
            (int)chain.size() >= MAX_DEPTH) {
            string what;
            what.sprintf("$(%s) nests references more than %d deep", name.c_str(), (int)MAX_DEPTH);
            fault(errors, file, line, what);
            return -1;
        }
        // A keyword with a table entry expands to its default and is not recorded. Others are
        // recorded once, with the place of their first use.
        if (globals.count(key) == 0 && SettingsTable::find(key.c_str(), SettingGlobal) == nullptr) {
            bool seen = false;
            for (const Undefined& name : undefined)
                if (name.name == key) seen = true;
            if (!seen) undefined.push_back(Undefined{key, string(file), line});
        }
        string value;
        if (expandGlobal(key, value, errors) != 0) return -1;
        result += value;
        if (result.length() > MAX_LENGTH) {
            fault(errors, file, line, string("the value expands to more than 1 MiB"));
            return -1;
        }
        // Scanning goes on after the bracket; the inserted value is already expanded and is not
        // scanned again.
        i = close + 1;
    }
    out = result;
    return 0;
}
