/*
 * Names a task instance's states, records its process ids and ties it to a CPU set. setupRSet has
 * to make the set before attachRSet can join the calling process to it; _rset_name carries the
 * name between them.
 */
#include "job/TaskInstance.h"

#include <unistd.h>

#include "job/RSetReq.h"
#include "util/QvCpuSet.h"

#include "util/EnumName.h"

const char* TaskInstance::stateName(int s) {
    static const char* const names[STATE_COUNT] = {"PENDING", "READY",   "RUNNING", "COMPLETED",
                                                   "REJECTED", "REMOVED", "VACATED", "CANCELED"};
    return enumName(names, s);
}

int TaskInstance::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

// Returns 0 also when no set is needed; -1 means the set could not be made, and then _rset_name
// and names are unchanged.
int TaskInstance::setupRSet(const string& step_id, int support, string& names) {
    if (support != RSetReq::RSET_CONSUMABLE_CPUS && support != RSetReq::RSET_MCM_AFFINITY) return 0;
    CpuUsage* usage = cpuUsage();
    if (usage == nullptr || usage->cpuBArray().isEmpty()) return 0;
    string name = step_id + ".";
    name += _id;
    if (QvCpuSet::makeCpuSet(name, usage->cpuBArray()) != 0) return -1;
    _rset_name = name;
    if (!names.empty()) names += " ";
    names += name;
    return 0;
}

int TaskInstance::attachRSet() {
    if (_rset_name.empty()) return 0;
    return QvCpuSet::attach(_rset_name, getpid());
}

void TaskInstance::setPid(const Vector<int>& pids, const Vector<int>&) {
    _proc_ids = pids;
}

// Each call uses up one entry, even a -1, which leaves the ids as they were: from 100, -1, 102,
// three instances in turn take 100, nothing and 102, and taken grows by 2.
int TaskInstance::setPid(int*& pids, int*& taken) {
    if (pids == nullptr) return 0;
    int pid = *pids++;
    if (pid == -1) return 0;
    _proc_ids.clear();
    _proc_ids.insert(pid);
    if (taken != nullptr) *taken += 1;
    return 0;
}

#define QV_FIELDS_CLASS TaskInstance
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/TaskInstanceFields.h"
#include "sdo/FieldTableDefinition.h"
