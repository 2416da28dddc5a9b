/*
 * Turns job model values into the short texts the listings print and keeps soft limits within
 * their hard ones. The functions share no state and depend on their arguments alone. For limits, a
 * value below 0 means not set, a rule the formatters and the soft limit adjustment have in common.
 */
#include "FrameworkTexts.h"

#include <cstdio>

#include "util/TextFunctions.h"

const char* enum_to_string(RSetReq::RSetSupportType kind) {
    switch (kind) {
    case RSetReq::RSET_MCM_AFFINITY: return "RSET_MCM_AFFINITY";
    case RSetReq::RSET_CONSUMABLE_CPUS: return "RSET_CONSUMABLE_CPUS";
    case RSetReq::RSET_USER_DEFINED: return "RSET_USER_DEFINED";
    case RSetReq::RSET_NONE: return "RSET_NONE";
    }
    return "UNKNOWN";
}

string mcmAffinityText(int option) { return string(option); }

string pcoreReqText(const PCoreReq& req) {
    const char* kind = req.pcoreType() == PCoreReq::PCORE_CORE  ? "PCORE_CORE"
                       : req.pcoreType() == PCoreReq::PCORE_CPU ? "PCORE_CPU"
                                                                : nullptr;
    if (kind == nullptr) return string("PCORE_NONE");
    char text[64];
    snprintf(text, sizeof text, "%s(%d)", kind, req.count());
    return string(text);
}

bool isMemoryResource(const string& name) {
    for (const char* memory : {"ConsumableMemory", "ConsumableVirtualMemory", "ConsumableLargePageMemory"})
        if (strcasecmpx(name.c_str(), memory) == 0) return true;
    return false;
}

string FormatTimeLimit(long long seconds) {
    if (seconds < 0) return string("unlimited");
    char text[96];
    // Hours are not wrapped at 24: 90000 gives "25:00:00 (90000 seconds)".
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld (%lld seconds)", seconds / 3600, seconds / 60 % 60,
             seconds % 60, seconds);
    return string(text);
}

string FormatByteLimit(long long bytes) { return bytes < 0 ? string("unlimited") : AbbreviatedByteFormat3(bytes); }

string FormatUnitLimit(long long units) { return units < 0 ? string("unlimited") : string(units); }

string formatIslandTopology(int minimum, int maximum) {
    char text[64];
    snprintf(text, sizeof text, "island(%d,%d)", minimum, maximum);
    return string(text);
}

long long AdjustSoftLimit64(long long hard, long long soft) {
    // With hard 100, a soft limit of 500 or -1 becomes 100 and one of 50 stays; with hard -1 the
    // soft limit is returned unchanged.
    if (hard >= 0 && (soft < 0 || soft > hard)) return hard;
    return soft;
}

// The cast loses nothing, because the result is one of the two int arguments.
int AdjustSoftLimit32(int hard, int soft) { return (int)AdjustSoftLimit64(hard, soft); }
