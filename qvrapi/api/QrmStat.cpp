/*
 * Encodes or decodes start daemon statistics and the step list that asks for them, the stream's
 * direction deciding which.
 */
#include "api/QrmStat.h"

#include "fwork/NetStream.h"

int QrmStat::route(NetStream& s) {
    return s.route(cpu_total_usage) && s.route(cpu_snapshot_usage) && s.route(memory_snapshot_usage) &&
           s.route(memory_high_water) && s.route(vmemory_snapshot_usage) && s.route(vmemory_high_water) &&
           s.route(largepage_snapshot_usage);
}

int QrmStat::routeSteps(NetStream& s, std::vector<string>& steps, int most) {
    int n = (int)steps.size();
    if (!s.route(n)) return 0;
    if (s.op() != XDR_DECODE) {
        for (string& step : steps)
            if (!s.route(step)) return 0;
        return 1;
    }
    // The count is checked before any step is read, and the swap comes last, so a failed read
    // leaves the caller's list unchanged.
    if (n < 0 || n > most) return 0;
    std::vector<string> read;
    for (int i = 0; i < n; i++) {
        string step;
        if (!s.route(step)) return 0;
        read.push_back(step);
    }
    steps.swap(read);
    return 1;
}

// When encoding, present is the input; when decoding, it is set from the flag.
int QrmStat::routeAnswer(NetStream& s, QrmStat& stat, bool& present) {
    int flag = present ? 1 : 0;
    if (!s.route(flag)) return 0;
    if (s.op() == XDR_DECODE) {
        if (flag != 0 && flag != 1) return 0;
        present = flag == 1;
    }
    return present ? stat.route(s) : 1;
}
