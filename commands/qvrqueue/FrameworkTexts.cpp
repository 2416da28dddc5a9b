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

namespace {

// The count in its largest unit of 1024; counts under 1024 in bytes.
string abbreviatedBytes(long long bytes, bool trimmed, int decimals) {
    static const char* const UNITS[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    char text[64];
    if (bytes < 1024) {
        snprintf(text, sizeof text, "%lld b", bytes);
        return string(text);
    }
    double value = (double)bytes;
    int unit = 0;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        unit++;
    }
    snprintf(text, sizeof text, "%.*f", decimals, value);
    if (trimmed) {
        // No trailing zeros, nor a lone point.
        char* end = text;
        while (*end != '\0') end++;
        while (end > text && end[-1] == '0') *--end = '\0';
        if (end > text && end[-1] == '.') *--end = '\0';
    }
    string out(text);
    out += " ";
    out += UNITS[unit];
    return out;
}

}  // namespace

bool isMemoryResource(const string& name) {
    for (const char* memory : {"ConsumableMemory", "ConsumableVirtualMemory", "ConsumableLargePageMemory"})
        if (strcasecmpx(name.c_str(), memory) == 0) return true;
    return false;
}

string AbbreviatedByteFormat3(long long bytes) { return abbreviatedBytes(bytes, true, 3); }

string AbbreviatedByteFormat2(long long bytes) { return abbreviatedBytes(bytes, false, 1); }

string FormatTimeLimit(long long seconds) {
    if (seconds < 0) return string("unlimited");
    char text[96];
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
    if (hard >= 0 && (soft < 0 || soft > hard)) return hard;
    return soft;
}

int AdjustSoftLimit32(int hard, int soft) { return (int)AdjustSoftLimit64(hard, soft); }
