/*
 * Turns the text of a script into rules and looks up the rules that fit an event. parseScript cuts
 * the text into lines and words, hands each line to the parser its first words call for and stores
 * the result in a Script, whose lists keep the order of the text. The lookups depend on that
 * order: delivery, order and qrmstat stop at the first match, while followUps collects every
 * match. The parsers return false on a fault and may leave a reason in `why`; one bad line fails
 * the whole script.
 */
#include "FakeStartdScript.h"

#include <fnmatch.h>

#include <cstdlib>
#include <sstream>

namespace fakestartd {

namespace {

// The whole text must be a number. Base 0 takes the prefixes of C, so "0x10" is 16 and "010" is 8,
// while "12x" stops at the x and fails. Empty text needs its own test, since strtoll would leave
// `end` at the terminator and it would pass as 0.
bool number(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = strtoll(text.c_str(), &end, 0);
    return *end == '\0';
}

// Takes what fits in 32 bits: 2147483647 passes and 2147483648 fails. `value` is set only on
// success, so a caller's default survives a bad number.
bool intNumber(const std::string& text, int& value) {
    long long v;
    if (!number(text, v) || v < -2147483647LL - 1 || v > 2147483647LL) return false;
    value = (int)v;
    return true;
}

// The event's code is its place in the table, so "message" gives 2 and reordering the names would
// change the codes. A number isn't accepted in place of a name.
bool eventNumber(const std::string& text, int& value) {
    static const char* const names[] = {"ready", "paused", "message", "end"};
    for (int i = 0; i < 4; i++)
        if (text == names[i]) {
            value = i;
            return true;
        }
    return false;
}

// Empty items are dropped: "a,,b" gives two items and empty text gives none. Callers that need a
// fixed count check the size of the result.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator))
        if (!item.empty()) out.push_back(item);
    return out;
}

// The words of a line after `first`, with "delay <ms>" taken off the end.
bool parseDelivery(const std::vector<std::string>& w, size_t first, Delivery& d, std::string& why) {
    size_t end = w.size();
    // The delay is taken off only if a word is left before it. In "deliver command 5 ok delay 200"
    // `first` is 3 and there are 6 words, so `end` goes from 6 to 4 and just "ok" remains.
    if (end >= first + 3 && w[end - 2] == "delay") {
        if (!intNumber(w[end - 1], d.delay_ms) || d.delay_ms < 0) {
            why = "a delay is a number of ms";
            return false;
        }
        end -= 2;
    }
    if (end != first + 1) {
        why = "one word is expected";
        return false;
    }
    d.word = scriptWord(w[first]);
    if (d.word < 0) {
        why = "unknown word " + w[first];
        return false;
    }
    return true;
}

// One item of a machine's own report (20).
bool machineItem(const std::string& key, const std::string& value, Report& r) {
    long long n = 0;
    if (key == "state") r.machine_state = value;
    else if (key == "arch") r.arch = value;
    else if (key == "opsys") r.opsys = value;
    else if (key == "load") {
        char* end = nullptr;
        r.load = strtod(value.c_str(), &end);
        return !value.empty() && *end == '\0';
    } else if (key == "idle") return intNumber(value, r.idle);
    else if (key == "cpus") return intNumber(value, r.cpus);
    else if (key == "running") return intNumber(value, r.running);
    else if (key == "memory" || key == "swap" || key == "disk") {
        if (!number(value, n)) return false;
        (key == "memory" ? r.memory : key == "swap" ? r.swap : r.disk) = (long)n;
    } else return false;
    return true;
}

// "<at ms> <code> key=value..." from word `first` on; a follow-up's step is
// the started one, so it names none.
bool parseReport(const std::vector<std::string>& w, size_t first, const char* usage, bool follow_up, Report& r,
                 std::string& why) {
    // The size test comes first because the two reads after it index into the words.
    if (w.size() < first + 2 || !intNumber(w[first], r.at_ms) || !intNumber(w[first + 1], r.code)) {
        why = usage;
        return false;
    }
    if (r.code != 63 && r.code != 158 && r.code != 60 && r.code != 160 && r.code != 239 &&
        r.code != MACHINE_REPORT) {
        why = "reports are 20, 63, 158, 60, 160 and 239";
        return false;
    }
    bool machine = r.code == MACHINE_REPORT;
    for (size_t i = first + 2; i < w.size(); i++) {
        size_t eq = w[i].find('=');
        // Without '=' the position is npos, so the whole word is the key and the value is empty; a
        // bare "version" then fails as a number. With several, the first one splits, so
        // "message=a=b" keeps "a=b".
        std::string key = w[i].substr(0, eq);
        std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
        bool ok = true;
        // A machine report has its own set of keys, and "state" is text there but a number in the
        // other reports. The `continue` keeps its items away from the tests below.
        if (machine) {
            if (!machineItem(key, value, r)) {
                why = "bad machine report item " + w[i];
                return false;
            }
            continue;
        }
        // In a follow-up a step item matches nothing in this chain and is refused as a bad item,
        // because followUps fills in the step later.
        if (key == "step" && !follow_up) r.step = value;
        else if (key == "version") ok = intNumber(value, r.version) && (r.version == 219 || r.version == 230);
        else if (key == "dispatch") ok = number(value, r.dispatch);
        else if (key == "state") ok = intNumber(value, r.state);
        else if (key == "exit") ok = intNumber(value, r.exit_status);
        else if (key == "message") r.messages.push_back(value);
        else if (key == "machines") r.machines = split(value, ',');
        else if (key == "event") ok = eventNumber(value, r.event);
        else if (key == "return") ok = intNumber(value, r.return_code);
        else if (key == "origin") ok = intNumber(value, r.origin);
        else if (key == "status") {
            for (const std::string& part : split(value, ',')) {
                int n;
                ok = ok && intNumber(part, n);
                r.migrate_status.push_back(n);
            }
        }
        else if (key == "rollup") {
            // Both figures are required: "rollup=12,3" sets 12 step seconds and 3 starter seconds,
            // while "rollup=12" is refused.
            std::vector<std::string> parts = split(value, ',');
            ok = parts.size() == 2 && intNumber(parts[0], r.step_seconds) &&
                 intNumber(parts[1], r.starter_seconds);
            r.rollup = ok;
        } else ok = false;
        if (!ok) {
            why = "bad report item " + w[i];
            return false;
        }
    }
    if (machine && r.machine_state.empty()) {
        why = "a machine report names its state";
        return false;
    }
    if (r.step.empty() && !follow_up && !machine) {
        why = "a report names its step";
        return false;
    }
    return true;
}

}  // namespace

// Names are tried first, then numbers, so "HIC_NOT_SEND" and "32" give the same word. Negative
// numbers are refused because -1 stands for no word.
int scriptWord(const std::string& word) {
    static const struct {
        const char* name;
        int word;
    } words[] = {{"ok", 0},
                 {"HIC_OK", 2},
                 {"HIC_COMM_ERROR", 4},
                 {"HIC_STEP_NOT_FOUND", 8},
                 {"HIC_STEP_TERMINATED", 16},
                 {"HIC_NOT_SEND", 32},
                 {"HIC_DELIVERY_TIMEOUT", 64},
                 {"HIC_UNABLE_TO_START_STEP", 128},
                 {"HIC_STEP_ALREADY_RUNNING", 256}};
    for (const auto& w : words)
        if (word == w.name) return w.word;
    int value;
    return intNumber(word, value) && value >= 0 ? value : -1;
}

// A start is matched by step pattern, a command by code and a master port by kind alone, so
// arguments that don't apply are ignored. The result points into `deliveries` and is valid only
// while this Script lives and the list is unchanged.
const Delivery* Script::delivery(Delivery::Kind kind, const std::string& step, int command) const {
    for (const Delivery& d : deliveries) {
        if (d.kind != kind) continue;
        // fnmatch returns 0 on a match; with no flags set, '*' also spans '/' and a leading
        // period.
        if (kind == Delivery::START && fnmatch(d.step_pattern.c_str(), step.c_str(), 0) != 0) continue;
        if (kind == Delivery::COMMAND && d.command != command) continue;
        return &d;
    }
    return nullptr;
}

std::vector<Report> Script::followUps(const std::string& step, FollowUp::Trigger trigger) const {
    std::vector<Report> due;
    for (const FollowUp& f : follow_ups) {
        if (f.trigger != trigger) continue;
        if (fnmatch(f.step_pattern.c_str(), step.c_str(), 0) != 0) continue;
        due.push_back(f.report);
        // The rule holds only a pattern, so the copy gets the actual step and the rule itself can
        // serve the next step unchanged.
        due.back().step = step;
    }
    return due;
}

// The six words come in a fixed order. "qrmstat a* cpu=100,5 memory=64,128 vmemory=200,300
// largepage=0" is a full rule, with 100 as the cpu total and 5 as the snapshot. A missing or
// swapped group is refused with the usage text.
bool parseQrmStatRule(const std::vector<std::string>& w, QrmStatRule& q, std::string& why) {
    const char* usage = "qrmstat <step pattern> cpu=<total>,<snapshot> memory=<snapshot>,<high water> "
                        "vmemory=<snapshot>,<high water> largepage=<snapshot>";
    if (w.size() != 6) {
        why = usage;
        return false;
    }
    q.step_pattern = w[1];
    // Reads one "key=n,n" word. The number of figures has to be exactly `count`, which keeps the
    // indexing after the four calls in range.
    auto figures = [&](const std::string& word, const char* key, size_t count, std::vector<long long>& out) {
        std::string prefix = std::string(key) + "=";
        if (word.compare(0, prefix.size(), prefix) != 0) return false;
        std::vector<std::string> parts = split(word.substr(prefix.size()), ',');
        if (parts.size() != count) return false;
        out.clear();
        for (const std::string& part : parts) {
            long long value = 0;
            if (!number(part, value)) return false;
            out.push_back(value);
        }
        return true;
    };
    std::vector<long long> cpu, memory, vmemory, largepage;
    if (!figures(w[2], "cpu", 2, cpu) || !figures(w[3], "memory", 2, memory) ||
        !figures(w[4], "vmemory", 2, vmemory) || !figures(w[5], "largepage", 1, largepage)) {
        why = usage;
        return false;
    }
    q.cpu_total = cpu[0];
    q.cpu_snapshot = (int)cpu[1];
    q.memory_snapshot = (int)memory[0];
    q.memory_high_water = memory[1];
    q.vmemory_snapshot = vmemory[0];
    q.vmemory_high_water = vmemory[1];
    q.largepage_snapshot = (int)largepage[0];
    return true;
}

// Steps are the outer loop, so the request's order counts before the script's: for steps a, b and
// rules for b, then a, the rule for a wins. The result points into `qrmstats`; an empty `steps`
// gives null.
const QrmStatRule* Script::qrmstat(const std::vector<std::string>& steps) const {
    for (const std::string& step : steps)
        for (const QrmStatRule& q : qrmstats)
            if (fnmatch(q.step_pattern.c_str(), step.c_str(), 0) == 0) return &q;
    return nullptr;
}

// Returned by value, so that the reply for a code without a rule can be built here; a fresh
// OrderReply has ack 1 and no hang-up.
OrderReply Script::order(int code) const {
    for (const OrderReply& o : orders)
        if (o.code == code) return o;
    OrderReply plain;
    plain.code = code;
    return plain;
}

// Fills a separate Script and assigns it only after the last line has parsed, so on a fault the
// caller's script stays as it was.
bool parseScript(const std::string& text, Script& script, std::string& error) {
    Script parsed;
    std::istringstream lines(text);
    std::string line;
    int number_of_line = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so the number in an error fits the
        // text.
        number_of_line++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::vector<std::string> w;
        std::istringstream words(line);
        // Words break at whitespace, so no value can contain a space, a report's message included.
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        std::string why;
        // Starts false so that a line no branch takes ends as "not a rule". A branch that fails
        // without a reason, such as a bad command code, ends the same way.
        bool ok = false;
        if (w[0] == "deliver" && w.size() >= 3) {
            Delivery d;
            if (w[1] == "start" && w.size() >= 4) {
                d.kind = Delivery::START;
                d.step_pattern = w[2];
                ok = parseDelivery(w, 3, d, why);
            } else if (w[1] == "command" && w.size() >= 4) {
                d.kind = Delivery::COMMAND;
                ok = intNumber(w[2], d.command) && parseDelivery(w, 3, d, why);
            } else if (w[1] == "masterport") {
                d.kind = Delivery::MASTER_PORT;
                ok = parseDelivery(w, 2, d, why);
            }
            if (ok) parsed.deliveries.push_back(d);
        } else if (w[0] == "order" && w.size() >= 3) {
            OrderReply o;
            ok = intNumber(w[1], o.code);
            // The word count is exact for both forms: "order 5 hangup" has three words and "order
            // 5 ack 0" has four, and an extra word fails the line.
            if (ok && w[2] == "hangup" && w.size() == 3) o.hang_up = true;
            else ok = ok && w[2] == "ack" && w.size() == 4 && intNumber(w[3], o.ack);
            if (ok) parsed.orders.push_back(o);
        } else if (w[0] == "qrmstat") {
            QrmStatRule q;
            ok = parseQrmStatRule(w, q, why);
            if (ok) parsed.qrmstats.push_back(q);
        } else if (w[0] == "starter") {
            ok = parseStarterLine(w, parsed.starter, why);
        } else if (w[0] == "spawn" || w[0] == "sshd") {
            ok = parseSpawnLine(w, parsed.spawn, why);
        } else if (w[0] == "networks" && w.size() == 2) {
            // This is a single value and not a list, so a later networks line replaces an earlier
            // one.
            ok = intNumber(w[1], parsed.networks);
        } else if (w[0] == "report") {
            Report r;
            ok = parseReport(w, 1, "report <at ms> <code> key=value...", false, r, why);
            if (ok) parsed.reports.push_back(r);
        } else if (w[0] == "follow" && w.size() >= 3 && w[1] == "start") {
            FollowUp f;
            f.step_pattern = w[2];
            ok = parseReport(w, 3, "follow start <step pattern> <at ms> <code> key=value...", true, f.report, why);
            if (ok) parsed.follow_ups.push_back(f);
        } else if (w[0] == "follow" && w.size() >= 4 && w[1] == "migrate") {
            FollowUp f;
            if (w[2] == "start") f.trigger = FollowUp::MIGRATE_START;
            else if (w[2] == "abort") f.trigger = FollowUp::MIGRATE_ABORT;
            else if (w[2] == "resume") f.trigger = FollowUp::MIGRATE_RESUME;
            const char* usage = "follow migrate <start|abort|resume> <step pattern> <at ms> <code> key=value...";
            // The trigger starts as START, which none of the three words sets, so START here means
            // the word was unknown. The text put in `why` then keeps parseReport from running.
            if (f.trigger == FollowUp::START) why = usage;
            f.step_pattern = w[3];
            ok = why.empty() && parseReport(w, 4, usage, true, f.report, why);
            if (ok) parsed.follow_ups.push_back(f);
        }
        if (!ok) {
            error = "line " + std::to_string(number_of_line) + ": " + (why.empty() ? "not a rule" : why);
            return false;
        }
    }
    script = parsed;
    return true;
}

}  // namespace fakestartd
