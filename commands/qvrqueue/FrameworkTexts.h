// Text forms and limit rules the job records and the long listing need
// from the job model's values: the resource-set kind, the processor-core
// request, byte counts in their largest unit, limits, the island topology,
// and a soft limit kept within its hard one.
#ifndef QV_COMMANDS_QVRQUEUE_FRAMEWORK_TEXTS_H
#define QV_COMMANDS_QVRQUEUE_FRAMEWORK_TEXTS_H

#include "util/ByteFormat.h"
#include "job/RSetReq.h"
#include "util/String.h"

// "RSET_MCM_AFFINITY", "RSET_CONSUMABLE_CPUS", "RSET_USER_DEFINED",
// "RSET_NONE"; "UNKNOWN" for another number.
const char* enum_to_string(RSetReq::RSetSupportType kind);
// An MCM affinity option as its decimal number.
string mcmAffinityText(int option);
// "PCORE_NONE", or the kind and its count: "PCORE_CORE(4)", "PCORE_CPU(2)".
string pcoreReqText(const PCoreReq& req);
// Whether `name` is one of the memory resources ("ConsumableMemory",
// "ConsumableVirtualMemory", "ConsumableLargePageMemory", without regard
// to case), whose amounts read as byte counts.
bool isMemoryResource(const string& name);
// A limit as the long listing shows it; "unlimited" when it is not set
// (below 0). Seconds as "hh:mm:ss (n seconds)", bytes as
// AbbreviatedByteFormat3, a count of units in decimal.
string FormatTimeLimit(long long seconds);
string FormatByteLimit(long long bytes);
string FormatUnitLimit(long long units);
// The island topology request: "island(min,max)".
string formatIslandTopology(int minimum, int maximum);
// The soft limit, lowered to the hard one when it is set (not below 0) and
// the soft one exceeds it or is not set.
long long AdjustSoftLimit64(long long hard, long long soft);
int AdjustSoftLimit32(int hard, int soft);

#endif
