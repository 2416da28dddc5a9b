// The fake start daemon's script lines for the task spawn (167) and sshd
// (241) requests of a step's programs:
//
//   spawn <step pattern> notfound       167 answered -8 by the start daemon
//   spawn <step pattern> starter ack <0|1> code <n> [output <file>]
//                                       plays the step's starter on the
//                                       connection: the acknowledgement,
//                                       the request read (with the pid on
//                                       ack 1), the code; on code 0 the
//                                       file's bytes as the task's output;
//                                       then the connection is closed
//   sshd <step pattern> answer <n>      241 answered with n (a port, or a
//                                       starter's negative code)
//   spawn <step pattern> owner <user>   the step's owner: a 167 or 241 for
//                                       it from any other verified user,
//                                       not an administrator, is answered
//                                       -8 and goes no further
//
// The first matching line of its kind wins; a request no line answers is
// answered -8 (no such step here).
#ifndef QV_TESTS_FAKES_FAKE_STARTD_SPAWN_SCRIPT_H
#define QV_TESTS_FAKES_FAKE_STARTD_SPAWN_SCRIPT_H

#include <string>
#include <vector>

namespace fakestartd {

struct SpawnRule {
    enum Kind { NOT_FOUND, STARTER, SSHD_ANSWER, OWNER } kind = NOT_FOUND;
    std::string step_pattern;
    int ack = 1;              // STARTER
    int code = 0;             // STARTER
    std::string output;       // STARTER: a file, or empty
    int answer = 0;           // SSHD_ANSWER
    std::string owner;        // OWNER
};

struct SpawnRules {
    std::vector<SpawnRule> rules;

    // The first rule of `kind` whose pattern matches `step`, or null.
    const SpawnRule* find(SpawnRule::Kind kind, const std::string& step) const;
    // The first 167 rule (NOT_FOUND or STARTER) for `step`, or null.
    const SpawnRule* spawn(const std::string& step) const;
};

// Parses a "spawn" or "sshd" line's words into `rules`; false with the
// fault in `why`.
bool parseSpawnLine(const std::vector<std::string>& words, SpawnRules& rules, std::string& why);

}  // namespace fakestartd

#endif
