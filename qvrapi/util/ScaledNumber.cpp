/*
 * Shows a 64-bit number in steps of 1024 with a prefix and a unit; createUnitLabels() prepares the
 * labels that format() picks from.
 */
#include "util/ScaledNumber.h"

void ScaledNumber::createUnitLabels(const char* unit) {
    const char* prefixes[SCALES] = {"", "K", "M", "G", "T"};
    for (int i = 0; i < SCALES; i++) {
        labels[i] = prefixes[i];
        labels[i] += unit ? unit : "";
    }
}

string ScaledNumber::format(Style) const {
    // The magnitude as unsigned, so that the lowest value has one too.
    uint64_t magnitude = number < 0 ? 0 - (uint64_t)number : (uint64_t)number;
    const char* sign = number < 0 ? "-" : "";
    string text;
    // Below 1024 the number is shown exactly, without a decimal.
    if (magnitude < 1024) {
        text.sprintf("%s%llu", sign, (unsigned long long)magnitude);
        if (!labels[0].empty()) text += " " + labels[0];
        return text;
    }
    double scaled = (double)magnitude;
    int scale = 0;
    // Stops at the last label, so 3 << 50 becomes 3072.0 with T.
    while (scaled >= 1024 && scale < SCALES - 1) {
        scaled /= 1024;
        scale++;
    }
    text.sprintf("%s%.1f %s", sign, scaled, labels[scale].c_str());
    return text;
}
