#include "FrameworkTexts.h"

#include <cstdio>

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

string AbbreviatedByteFormat3(long long bytes) {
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
    snprintf(text, sizeof text, "%.3f", value);
    // No trailing zeros, nor a lone point.
    char* end = text;
    while (*end != '\0') end++;
    while (end > text && end[-1] == '0') *--end = '\0';
    if (end > text && end[-1] == '.') *--end = '\0';
    string out(text);
    out += " ";
    out += UNITS[unit];
    return out;
}

long long AdjustSoftLimit64(long long hard, long long soft) {
    if (hard >= 0 && (soft < 0 || soft > hard)) return hard;
    return soft;
}

int AdjustSoftLimit32(int hard, int soft) { return (int)AdjustSoftLimit64(hard, soft); }
