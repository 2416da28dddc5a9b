// The table behind qvr_get_data: for each data id the object kind it reads
// and how. Texts and lists are new heap copies the caller frees.
#include "api/QvrDataIds.h"

#include <cstdlib>
#include <cstring>

#include "ApiQuery.h"
#include "api/QrmStat.h"
#include "config/QvMachine.h"
#include "job/JobSummary.h"

namespace {

enum class Out { Int, Int64, Double, Text };

struct Row {
    int id;
    ApiObjectKind kind;
    Out out;
    int (*as_int)(void* object);
    long long (*as_int64)(void* object);
    std::string (*as_text)(void* object);
    double (*as_double)(void* object);
};

QvMachine* machine(void* o) { return static_cast<QvMachine*>(o); }
JobSummary* summary(void* o) { return static_cast<JobSummary*>(o); }
QrmStat* stat(void* o) { return static_cast<QrmStat*>(o); }

// The job-queue daemon's state as the commands count it: its states 0 to
// 4 as they are, down (7) as QVR_JOB_MGR_DOWN, the rest as one other.
int scheddState(void* o) {
    int state = machine(o)->schedd_state;
    if (state >= 0 && state <= 4) return state;
    if (state == 7) return QVR_JOB_MGR_DOWN;
    return QVR_JOB_MGR_OTHER;
}

#define INT_ROW(id, kind, expr) {id, kind, Out::Int, [](void* o) -> int { return (expr); }, nullptr, nullptr, nullptr}
#define INT64_ROW(id, kind, expr) {id, kind, Out::Int64, nullptr, [](void* o) -> long long { return (expr); }, nullptr, nullptr}
#define DOUBLE_ROW(id, kind, expr) {id, kind, Out::Double, nullptr, nullptr, nullptr, [](void* o) -> double { return (expr); }}
#define TEXT_ROW(id, kind, expr) {id, kind, Out::Text, nullptr, nullptr, [](void* o) -> std::string { return (expr); }, nullptr}

const ApiObjectKind M = ApiObjectKind::Machine;
const ApiObjectKind S = ApiObjectKind::JobSummary;
const ApiObjectKind Q = ApiObjectKind::QrmStat;

const Row ROWS[] = {
    TEXT_ROW(QVR_MachineName, M, machine(o)->getName().c_str()),
    TEXT_ROW(QVR_MachineArchitecture, M, machine(o)->get_architecture().c_str()),
    TEXT_ROW(QVR_MachineOperatingSystem, M, machine(o)->get_opsys().c_str()),
    DOUBLE_ROW(QVR_MachineLoadAverage, M, machine(o)->get_load_average()),
    INT_ROW(QVR_MachineKbddIdle, M, machine(o)->get_keyboard_idle()),
    INT64_ROW(QVR_MachineDisk, M, machine(o)->get_disk()),
    INT64_ROW(QVR_MachineVirtualMemory, M, machine(o)->get_swap_space()),
    INT64_ROW(QVR_MachineRealMemory, M, machine(o)->get_real_memory()),
    INT_ROW(QVR_MachineCpus, M, machine(o)->get_cpus()),
    INT_ROW(QVR_MachineCustomMetric, M, machine(o)->get_custom_metric()),
    INT_ROW(QVR_MachineSupernode, M, machine(o)->get_super_node()),
    INT_ROW(QVR_MachineSuperSegment, M, machine(o)->get_super_segment()),
    INT_ROW(QVR_MachineShuffleExchangeSegment, M, machine(o)->get_shuffle_exchange_segment()),
    INT_ROW(QVR_MachineSector, M, machine(o)->get_sector()),
    {QVR_MachineScheddState, M, Out::Int, scheddState, nullptr, nullptr, nullptr},
    TEXT_ROW(QVR_MachineStartdState, M, machine(o)->get_startd_state().c_str()),
    INT_ROW(QVR_MachineScheddTotalJobs, M, machine(o)->schedd_total_jobs),
    INT_ROW(QVR_MachineStartdRunningJobs, M, machine(o)->get_startd_running()),
    // What the resource manager knows: the job-queue daemon's own report.
    INT_ROW(QVR_MachineScheddRunsHere, M, machine(o)->get_schedd_runs_here()),
    // The command's configuration: the machine stanza.
    INT_ROW(QVR_MachineStartdRunsHere, M, machine(o)->settings().boolean("STARTD_RUNS_HERE") ? 1 : 0),
    TEXT_ROW(QVR_MachineMachineGroupName, M, machine(o)->settings().text("MACHINE_GROUP").c_str()),
    INT_ROW(QVR_MachineScheddStepPending, M, machine(o)->schedd_pending),
    INT_ROW(QVR_MachineScheddStepRemovePending, M, machine(o)->schedd_remove_pending),
    INT_ROW(QVR_MachineScheddStepStarting, M, machine(o)->schedd_starting),
    INT_ROW(QVR_MachineScheddStepRunning, M, machine(o)->schedd_running),
    // No setting places a machine on an island yet.
    TEXT_ROW(QVR_MachineIsland, M, ((void)o, std::string())),

    INT64_ROW(QVR_QrmStatCpuTotalUsage, Q, stat(o)->cpu_total_usage),
    INT_ROW(QVR_QrmStatCpuSnapshotUsage, Q, stat(o)->cpu_snapshot_usage),
    INT_ROW(QVR_QrmStatMemorySnapshotUsage, Q, stat(o)->memory_snapshot_usage),
    INT64_ROW(QVR_QrmStatMemoryHighWater, Q, stat(o)->memory_high_water),
    INT64_ROW(QVR_QrmStatVMemorySnapshotUsage, Q, stat(o)->vmemory_snapshot_usage),
    INT64_ROW(QVR_QrmStatVMemoryHighWater, Q, stat(o)->vmemory_high_water),
    INT_ROW(QVR_QrmStatLargePageMemorySnapshotUsage, Q, stat(o)->largepage_snapshot_usage),

    TEXT_ROW(QVR_JobSummaryName, S, summary(o)->name.c_str()),
    INT_ROW(QVR_JobSummaryRunningCount, S, summary(o)->running),
    INT_ROW(QVR_JobSummaryPendingCount, S, summary(o)->pending),
    INT_ROW(QVR_JobSummaryWaitingCount, S, summary(o)->waiting),
    INT_ROW(QVR_JobSummaryHeldCount, S, summary(o)->held),
    INT_ROW(QVR_JobSummaryPreemptedCount, S, summary(o)->preempted),
};

}  // namespace

int apiReadValue(const ApiAnswer::Held& object, int id, void* out, std::string& why) {
    for (const Row& row : ROWS) {
        if (row.id != id) continue;
        if (row.kind != object.kind) {
            why = "data id " + std::to_string(id) + " belongs to a " + apiObjectKindName(row.kind) + ", not to a " +
                  apiObjectKindName(object.kind);
            return -1;
        }
        switch (row.out) {
        case Out::Int: *static_cast<int*>(out) = row.as_int(object.shown); break;
        case Out::Int64: *static_cast<long long*>(out) = row.as_int64(object.shown); break;
        case Out::Double: *static_cast<double*>(out) = row.as_double(object.shown); break;
        case Out::Text: *static_cast<char**>(out) = strdup(row.as_text(object.shown).c_str()); break;
        }
        return 0;
    }
    why = "data id " + std::to_string(id) + " is not served for a " + std::string(apiObjectKindName(object.kind));
    return -1;
}
