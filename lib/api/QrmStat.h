// A step's resource usage on one machine as its start daemon measures it,
// the answer of the statistics transaction (QrmStatCmd): CPU time in
// seconds, memory in kilobytes. A plain value; the query that read it owns
// it.
#ifndef QV_API_QRM_STAT_H
#define QV_API_QRM_STAT_H

#include <vector>

#include "util/String.h"

class NetStream;

// The statistics transaction to a start daemon's STARTD_STREAM_PORT. No
// peer fixes the code; it is kept once given.
enum { QrmStatCmd = 245 };

class QrmStat {
public:
    long long cpu_total_usage = 0;          // all CPU time so far
    int cpu_snapshot_usage = 0;             // CPU in the last sample
    int memory_snapshot_usage = 0;          // real memory now
    long long memory_high_water = 0;        // most real memory held
    long long vmemory_snapshot_usage = 0;   // virtual memory now
    long long vmemory_high_water = 0;       // most virtual memory held
    int largepage_snapshot_usage = 0;       // large page memory now

    // The seven figures in the order above: XDR hypers for the 64-bit
    // ones, ints for the others. 1, or 0.
    int route(NetStream& stream);

    // The request's body: the steps asked about, as a count and XDR
    // strings. Decoding refuses a count below 0 or above `most`.
    static int routeSteps(NetStream& stream, std::vector<string>& steps, int most = 1024);
    // The answer's body: 1 and the figures when `stat` is given, else 0;
    // decoding sets *present.
    static int routeAnswer(NetStream& stream, QrmStat& stat, bool& present);
};

#endif
