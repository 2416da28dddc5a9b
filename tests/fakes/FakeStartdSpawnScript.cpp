/*
 * Parses the spawn and sshd lines of a script into one ordered list of rules and finds the rule
 * for a step. All kinds of rule share that list, so a lookup picks by kind as well as by step
 * pattern, and the first fit wins. A line that fails to parse adds nothing.
 */
#include "FakeStartdSpawnScript.h"

#include <fnmatch.h>

#include <cstdlib>

namespace fakestartd {

namespace {

// Reads base 10 only, so "010" is 10. `out` keeps its value on failure.
bool number(const std::string& text, int& out) {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') return false;
    out = (int)value;
    return true;
}

bool matches(const SpawnRule& rule, const std::string& step) {
    return fnmatch(rule.step_pattern.c_str(), step.c_str(), 0) == 0;
}

}  // namespace

const SpawnRule* SpawnRules::find(SpawnRule::Kind kind, const std::string& step) const {
    for (const SpawnRule& r : rules)
        if (r.kind == kind && matches(r, step)) return &r;
    return nullptr;
}

// Both kinds are searched in one pass so that their order in the script decides: "spawn a*
// notfound" ahead of a starter rule for a1 makes a1 not found.
const SpawnRule* SpawnRules::spawn(const std::string& step) const {
    for (const SpawnRule& r : rules)
        if ((r.kind == SpawnRule::NOT_FOUND || r.kind == SpawnRule::STARTER) && matches(r, step)) return &r;
    return nullptr;
}

bool parseSpawnLine(const std::vector<std::string>& w, SpawnRules& rules, std::string& why) {
    SpawnRule r;
    bool ok = w.size() >= 3;
    if (ok) r.step_pattern = w[1];
    if (ok && w[0] == "sshd") {
        r.kind = SpawnRule::SSHD_ANSWER;
        ok = w.size() == 4 && w[2] == "answer" && number(w[3], r.answer);
        if (!ok) why = "sshd <step pattern> answer <n>";
    } else if (ok && w[2] == "notfound") {
        r.kind = SpawnRule::NOT_FOUND;
        ok = w.size() == 3;
    } else if (ok && w[2] == "owner") {
        r.kind = SpawnRule::OWNER;
        ok = w.size() == 4;
        if (ok) r.owner = w[3];
    } else if (ok && w[2] == "starter") {
        r.kind = SpawnRule::STARTER;
        // Seven words without an output file, nine with one. The size is tested first because the
        // other tests index into the words.
        ok = (w.size() == 7 || w.size() == 9) && w[3] == "ack" && number(w[4], r.ack) && (r.ack == 0 || r.ack == 1) &&
             w[5] == "code" && number(w[6], r.code) && (w.size() == 7 || w[7] == "output");
        if (ok && w.size() == 9) r.output = w[8];
    } else {
        ok = false;
    }
    // A malformed sshd answer has already set its own usage text, which must not be replaced here.
    if (!ok && why.empty())
        why = "spawn <step pattern> notfound | starter ack <0|1> code <n> [output <file>] | owner <user>";
    if (ok) rules.rules.push_back(r);
    return ok;
}

}  // namespace fakestartd
