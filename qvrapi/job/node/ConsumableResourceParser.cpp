/*
 * Reads a text such as "ConsumableCpus(4) ConsumableMemory(2 gb)" into entries of name and amount.
 * The main loop cuts out one name and its parentheses at a time and leaves the inside to
 * readAmount, which allows units for memory names alone. The first fault ends the reading with -1,
 * and entries read before it stay in the caller's vector.
 */
#include "job/ConsumableResourceParser.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "util/TextFunctions.h"

namespace {

bool isMemory(const std::string& name) {
    for (const char* memory : {"ConsumableMemory", "ConsumableVirtualMemory", "ConsumableLargePageMemory"})
        if (strcasecmpx(name.c_str(), memory) == 0) return true;
    return false;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

bool isNameChar(char c) { return isalnum((unsigned char)c) || c == '_' || c == '.'; }

// The multiplier of a unit (1024 to the power of its place); 0 for none known.
long long unitFactor(const std::string& unit) {
    // The place in the list is the power: gb is reached after three multiplications, so it gives
    // 1024 * 1024 * 1024.
    const char* const units[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    long long factor = 1;
    for (const char* u : units) {
        if (strcasecmpx(unit.c_str(), u) == 0) return factor;
        factor *= 1024;
    }
    return 0;
}

// The amount inside the parentheses: digits, then for memory an optional unit.
bool readAmount(const std::string& inside, bool memory, long long& amount) {
    size_t i = 0;
    while (i < inside.size() && isblank((unsigned char)inside[i])) i++;
    size_t digits = i;
    long long value = 0;
    for (; i < inside.size() && isdigit((unsigned char)inside[i]); i++) {
        // Tested before the multiplication, since signed overflow is undefined. After
        // 922337203685477580 a final 7 still fits and an 8 is refused.
        if (value > (LLONG_MAX - (inside[i] - '0')) / 10) return false;
        value = value * 10 + (inside[i] - '0');
    }
    if (i == digits) return false;
    while (i < inside.size() && isblank((unsigned char)inside[i])) i++;
    size_t unit_start = i;
    while (i < inside.size() && isalpha((unsigned char)inside[i])) i++;
    std::string unit = inside.substr(unit_start, i - unit_start);
    while (i < inside.size() && isblank((unsigned char)inside[i])) i++;
    if (i != inside.size()) return false;
    long long factor = 1;
    if (memory) {
        // Memory without a unit is in megabytes: 512 becomes 536870912 bytes.
        factor = unit.empty() ? 1024 * 1024 : unitFactor(unit);
        if (factor == 0) return false;
    } else if (!unit.empty()) {
        return false;
    }
    if (value > LLONG_MAX / factor) return false;
    amount = value * factor;
    return true;
}

}  // namespace

int ParseConsumableResourceNameCount(const string& text, std::vector<ConsumableResourceEntry>& entries) {
    std::string s = text.c_str();
    size_t i = 0;
    while (true) {
        while (i < s.size() && isSeparator(s[i])) i++;
        if (i == s.size()) return 0;
        size_t name_start = i;
        while (i < s.size() && isNameChar(s[i])) i++;
        std::string name = s.substr(name_start, i - name_start);
        // The parenthesis must follow the name directly, so "Frames (2)" fails.
        if (name.empty() || i == s.size() || s[i] != '(') return -1;
        size_t close = s.find(')', i);
        if (close == std::string::npos) return -1;
        ConsumableResourceEntry entry;
        if (!readAmount(s.substr(i + 1, close - i - 1), isMemory(name), entry.amount)) return -1;
        entry.name = name.c_str();
        entry.zero = entry.amount == 0;
        // Names match without regard to case. The second entry is marked and still added; the
        // first stays unmarked.
        for (const ConsumableResourceEntry& before : entries)
            if (strcasecmpx(before.name.c_str(), name.c_str()) == 0) entry.repeated = true;
        entries.push_back(entry);
        i = close + 1;
        // A separator must stand between entries: "A(4)B(1)" fails.
        if (i < s.size() && !isSeparator(s[i])) return -1;
    }
}
