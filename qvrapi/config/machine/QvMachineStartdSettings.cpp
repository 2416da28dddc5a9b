// The start daemon's settings of a machine's stanza, and the processor
// values of its reports that are lists.
#include <cstdlib>

#include "config/QvMachine.h"
#include "util/TextFunctions.h"

namespace {

// A whole decimal number with nothing after it.
bool wholeNumber(const string& text, int* value) {
    // Without this test an empty text would pass as 0, since strtol stops at once on the
    // terminator.
    if (text.length() == 0) return false;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // The range is tested on the long, before narrowing, so 2147483648 is refused instead of
    // wrapping to a negative int.
    if (*end != '\0' || v < -2147483647L - 1 || v > 2147483647L) return false;
    *value = (int)v;
    return true;
}

// "name(count)" or a bare "name" (one step).
bool runclassEntry(const string& entry, QvRunclass* out) {
    std::string text(entry.c_str());
    size_t open = text.find('(');
    if (open == std::string::npos) {
        out->name = entry;
        out->max_jobs = 1;
        return text.length() > 0;
    }
    // For "small(4)" open is 5 and the length 8, so one character from position 6 is the count.
    // "(4)" has no name and "small(4" no end; both are refused, as is "small()" by wholeNumber.
    if (open == 0 || text.back() != ')') return false;
    int count = 0;
    if (!wholeNumber(string(text.substr(open + 1, text.length() - open - 2).c_str()), &count) || count < 0)
        return false;
    out->name = string(text.substr(0, open).c_str());
    out->max_jobs = count;
    return true;
}

}  // namespace

void QvMachine::set_supported_frequencies(const std::vector<int>& kHz) {
    supported_frequencies.clear();
    for (int f : kHz) supported_frequencies.insert(f);
    changed(QV_VarMachineSupportedFrequencies);
}

// Until settings_read is set, this and the getters down to get_pool_list answer with an empty or
// zero value. The speed, priority and RSET getters below consult the settings regardless.
string QvMachine::startdExpression(const char* keyword) const {
    return settings_read ? settings().text(keyword) : string();
}

string QvMachine::get_machine_mode() const { return settings_read ? settings().text("MACHINE_MODE") : string(); }

int QvMachine::get_max_starters() const { return settings_read ? settings().integer("MAX_STARTERS") : 0; }

int QvMachine::get_max_dstg_starters() const { return settings_read ? settings().integer("MAX_DSTG_STARTERS") : 0; }

int QvMachine::get_prestarted_starters() const {
    return settings_read ? settings().integer("PRESTARTED_STARTERS") : 0;
}

std::vector<QvRunclass> QvMachine::get_runclass_list() const {
    std::vector<QvRunclass> classes;
    if (!settings_read) return classes;
    for (const string& entry : settings().list("CLASS")) {
        QvRunclass one;
        // An entry that cannot be read is dropped and the rest of the list still counts.
        if (!runclassEntry(entry, &one)) continue;
        bool merged = false;
        for (QvRunclass& known : classes)
            if (strcmpx(known.name.c_str(), one.name.c_str()) == 0) {
                // A repeated name adds up: "small(2)" and "small" give one class of 3. The sum is
                // made as a long so that it can be capped at the largest int.
                long sum = (long)known.max_jobs + one.max_jobs;
                known.max_jobs = sum > 2147483647L ? 2147483647 : (int)sum;
                merged = true;
            }
        if (!merged) classes.push_back(one);
    }
    return classes;
}

std::vector<int> QvMachine::get_pool_list() const {
    std::vector<int> pools;
    if (!settings_read) return pools;
    for (const string& entry : settings().list("POOL_LIST")) {
        int pool = 0;
        if (wholeNumber(entry, &pool)) pools.push_back(pool);
    }
    return pools;
}

double QvMachine::get_machine_speed() const {
    string text = settings().text("SPEED");
    char* end = nullptr;
    double speed = strtod(text.c_str(), &end);
    // Both tests are needed: an empty text leaves end at the start, and "1.5x" leaves it before
    // the x. Either gives 1.0.
    return end != text.c_str() && *end == '\0' ? speed : 1.0;
}

int QvMachine::get_master_machine_priority() const {
    return settings().boolean("MASTER_MACHINE_PRIORITY") ? 1 : 0;
}

string QvMachine::get_rset_support() const {
    string text = settings().text("RSET_SUPPORT");
    for (const char* word : {"RSET_MCM_AFFINITY", "RSET_CONSUMABLE_CPUS", "RSET_USER_DEFINED"})
        if (strcmpx(text.c_str(), word) == 0) return text;
    // Any other text, an empty one included, counts as no support.
    return string("RSET_NONE");
}
