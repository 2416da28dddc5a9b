/*
 * Turns the already split words of one starter line into an entry of a StarterScript, and answers
 * from the filled script how a request code is replied to and whether a step is followed. The
 * second word picks the form: unix, follow and reply lines have their own fields and return at
 * once, while the timed forms fill one StarterAction that is appended at the end. An entry is
 * stored only after its whole line has parsed, so a refused line leaves the script as it was and
 * puts a message in why.
 */
#include "FakeStarterScript.h"

#include <fnmatch.h>
#include <signal.h>
#include <string.h>

#include <cctype>
#include <cstdlib>

namespace fakestartd {

namespace {

// Base 0 lets a script write 0x10 for 16 and 010 for 8. The empty text needs its own check,
// because strtol stops at its terminator and it would pass as 0. The value is written only on
// success.
bool number(const std::string& text, int& value) {
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != 0) return false;
    value = (int)v;
    return true;
}

// "TERM", "SIGTERM" or a number.
bool signalNumber(const std::string& text, int& sig) {
    // A text that is a number is settled here by its range, 1 to NSIG - 1, and is not tried as a
    // name.
    if (number(text, sig)) return sig > 0 && sig < NSIG;
    std::string name = text.compare(0, 3, "SIG") == 0 ? text.substr(3) : text;
    for (int s = 1; s < NSIG; s++) {
        const char* abbrev = sigabbrev_np(s);
        // Signal numbers without an abbreviation give null, which must be ruled out before the
        // comparison.
        if (abbrev != nullptr && name == abbrev) {
            sig = s;
            return true;
        }
    }
    return false;
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one, so args= alone
// passes one empty argument.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t to = text.find(at, from);
        parts.push_back(text.substr(from, to - from));
        if (to == std::string::npos) return parts;
        from = to + 1;
    }
}

}  // namespace

StarterReply StarterScript::reply(int code) const {
    for (const StarterReply& r : replies)
        if (r.code == code) return r;
    // A code without a rule gets no answer when it is 129, and otherwise an acknowledgement with
    // the reply's default value.
    StarterReply unscripted;
    unscripted.code = code;
    unscripted.kind = code == 129 ? StarterReply::NONE : StarterReply::ACK;
    return unscripted;
}

bool StarterScript::follows(const std::string& step) const {
    // With no flags the * also matches dots and slashes, so hostA.* takes in hostA.1.0.
    for (const std::string& pattern : follow_patterns)
        if (fnmatch(pattern.c_str(), step.c_str(), 0) == 0) return true;
    return false;
}

bool parseStarterLine(const std::vector<std::string>& w, StarterScript& script, std::string& why) {
    if (w.size() == 3 && w[1] == "unix" && w[2] == "off") {
        script.unix_off = true;
        return true;
    }
    if (w.size() >= 2 && w[1] == "follow") {
        if (w.size() != 4 || w[2] != "start") return (why = "starter follow start <step pattern>"), false;
        script.follow_patterns.push_back(w[3]);
        return true;
    }
    if (w.size() >= 4 && w[1] == "reply") {
        StarterReply r;
        if (!number(w[2], r.code)) return (why = "a code"), false;
        if (w[3] == "hangup" && w.size() == 4) r.kind = StarterReply::HANGUP;
        else if (w[3] == "none" && w.size() == 4) r.kind = StarterReply::NONE;
        else if (w[3] == "ack" && w.size() == 5 && number(w[4], r.ack)) r.kind = StarterReply::ACK;
        else return (why = "starter reply <code> ack <v>|hangup|none"), false;
        script.replies.push_back(r);
        return true;
    }
    StarterAction a;
    if (w.size() < 3 || !number(w[2], a.at_ms) || a.at_ms < 0)
        return (why = "starter run|send128|signal|order <at ms> ..."), false;
    if (w[1] == "run" || w[1] == "send128") {
        bool run = w[1] == "run";
        a.kind = run ? StarterAction::RUN : StarterAction::SEND128;
        // The options may come in any order. The level branch has an empty body because its
        // condition has already stored the value through number; a bad number falls through to the
        // usage message.
        for (size_t i = 3; i < w.size(); i++) {
            if (run && w[i].compare(0, 5, "args=") == 0) {
                for (const std::string& arg : split(w[i].substr(5), ',')) a.args.push_back(arg);
            } else if (w[i].compare(0, 4, "job=") == 0 && w[i].size() > 4) {
                a.job = w[i].substr(4);
            } else if (w[i].compare(0, 6, "level=") == 0 && number(w[i].substr(6), a.level)) {
            } else if (!run && w[i] == "short") {
                a.cut_short = true;
            } else {
                return (why = run ? "starter run <at ms> [args=a,b] [job=<file>] [level=<n>]"
                                  : "starter send128 <at ms> job=<file> [level=<n>] [short]"),
                       false;
            }
        }
        // Checked after the loop, since job= may stand anywhere among the options.
        if (!run && a.job.empty()) return (why = "starter send128 needs job=<file>"), false;
    } else if (w[1] == "signal" && w.size() == 4) {
        a.kind = StarterAction::SIGNAL;
        if (!signalNumber(w[3], a.sig)) return (why = "a signal"), false;
    } else if (w[1] == "order" && w.size() >= 4) {
        a.kind = StarterAction::ORDER;
        if (!number(w[3], a.code)) return (why = "a code"), false;
        // Items keep their order and are stored as text; number only tests an i32 value here, and
        // limit= is checked for having three parts.
        for (size_t i = 4; i < w.size(); i++) {
            int n = 0;
            if (w[i].compare(0, 4, "i32=") == 0 && number(w[i].substr(4), n))
                a.items.push_back({'i', w[i].substr(4)});
            else if (w[i].compare(0, 4, "str=") == 0)
                a.items.push_back({'s', w[i].substr(4)});
            else if (w[i].compare(0, 6, "limit=") == 0 && split(w[i].substr(6), ',').size() == 3)
                a.items.push_back({'l', w[i].substr(6)});
            else
                return (why = "order items i32=<n>, str=<t> or limit=<resource>,<hard>,<soft>"), false;
        }
    } else if (w[1] == "pass" && w.size() >= 4) {
        a.kind = StarterAction::PASS;
        if (!number(w[3], a.word)) return (why = "a command word"), false;
        for (size_t i = 4; i < w.size(); i++) {
            int n = 0;
            if (w[i].compare(0, 5, "data=") == 0) {
                // A later data= replaces an earlier one instead of adding to it.
                a.data.clear();
                for (const std::string& b : split(w[i].substr(5), ',')) {
                    // A single character that is not a digit stands for its own byte, so
                    // data=A,7,0x10 gives 65, 7 and 16.
                    if (b.size() == 1 && !isdigit((unsigned char)b[0])) n = (unsigned char)b[0];
                    else if (!number(b, n) || n < 0 || n > 255) return (why = "data bytes 0-255 or a letter"), false;
                    a.data.push_back((unsigned char)n);
                }
            } else if (w[i].compare(0, 4, "fds=") == 0 && number(w[i].substr(4), n) && n >= 0 && n <= 2) {
                a.fds = n;
            } else if (w[i].compare(0, 3, "as=") == 0 && w[i].size() > 3) {
                a.as_user = w[i].substr(3);
            } else if (w[i].compare(0, 4, "cut=") == 0 && number(w[i].substr(4), n) && n >= 0 && n <= 4) {
                a.cut = n;
            } else if (w[i].compare(0, 7, "record=") == 0) {
                // The flag keeps an empty record= apart from no record at all.
                a.with_record = true;
                a.record = w[i].substr(7);
            } else {
                return (why = "starter pass <at ms> <word> [data=<b,...>] [fds=0|1|2] [as=<user>] [cut=<n>] [record=<text>]"), false;
            }
        }
    } else {
        return (why = "starter run|send128|signal|order|pass|reply|unix|follow"), false;
    }
    script.actions.push_back(a);
    return true;
}

}  // namespace fakestartd
