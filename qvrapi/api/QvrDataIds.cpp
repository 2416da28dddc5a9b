// The table behind qvr_get_data: for each data id the object kind it reads
// and how. Texts and lists are new heap copies the caller frees.
#include "api/QvrDataIds.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ApiQuery.h"
#include "api/QrmStat.h"
#include "config/QvCluster.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "config/SettingsTable.h"
#include "job/JobSummary.h"

namespace {

// Tells which function pointer of a Row is set and what storage the caller of apiReadValue must
// supply: int, long long, double, char*, char** or void*, in this order. A new value needs a
// pointer in Row and a case in the switch of apiReadValue.
enum class Out { Int, Int64, Double, Text, TextList, Object };

// One data id for one kind of object. Just the pointer that `out` names is set, because
// apiReadValue picks it by `out` and calls it without a null check. Rows are filled by position,
// so the order of the fields must match the initializers in the row macros and in the hand-written
// scheddState row.
struct Row {
    // Not unique by itself: QVR_MachineName has a row for Machine and one for ClusterMachine, so
    // the key is id and kind together.
    int id;
    ApiObjectKind kind;
    Out out;
    int (*as_int)(void* object);
    long long (*as_int64)(void* object);
    std::string (*as_text)(void* object);
    double (*as_double)(void* object);
    char** (*as_text_list)(void* object);
    // Null is a normal answer, as at the end of the list walk. The result is a pointer to an
    // existing object or, from poolList, a new heap block.
    void* (*as_object)(void* object);
};

// These helpers cast without a check. They hold only because apiReadValue compares the kinds
// before it calls a getter, so a row must use the helper that fits its kind, such as machine for M
// and record for U.
QvMachine* machine(void* o) { return static_cast<QvMachine*>(o); }
JobSummary* summary(void* o) { return static_cast<JobSummary*>(o); }
QrmStat* stat(void* o) { return static_cast<QrmStat*>(o); }
QvCluster* cluster(void* o) { return static_cast<QvCluster*>(o); }
QvMachineGroup* group(void* o) { return static_cast<QvMachineGroup*>(o); }
QvCluster::MachineList* machineList(void* o) { return static_cast<QvCluster::MachineList*>(o); }
QvCluster::MachineRecord* record(void* o) { return static_cast<QvCluster::MachineRecord*>(o); }

// A null-terminated heap array of heap copies.
char** textList(const Vector<string>& texts) {
    // The cast lets size() and [] be called on a const argument; the loop only reads through it.
    Vector<string>& v = const_cast<Vector<string>&>(texts);
    // calloc zeroes one entry more than there are texts, and that one stays null as the
    // terminator. Two texts give three pointers, and no texts give a list holding just the null.
    // If calloc fails, the loop is skipped and null is returned.
    char** list = static_cast<char**>(calloc(v.size() + 1, sizeof *list));
    for (int i = 0; list != nullptr && i < v.size(); i++) list[i] = strdup(v[i].c_str());
    return list;
}

// The argument's type picks the overload. A list that a getter returns by value lives until this
// call ends, which is enough because its texts are copied here.
char** textList(const std::vector<string>& texts) {
    char** list = static_cast<char**>(calloc(texts.size() + 1, sizeof *list));
    for (size_t i = 0; list != nullptr && i < texts.size(); i++) list[i] = strdup(texts[i].c_str());
    return list;
}

// The group's POOL_LIST words that are whole numbers, as a heap array.
std::vector<int> poolsOf(QvMachineGroup* g) {
    std::vector<int> pools;
    for (const string& word : g->list("POOL_LIST")) {
        int n = 0;
        // A word that parseInt refuses is dropped without an error: the words 1, abc and 3 give
        // the two pools 1 and 3.
        if (SettingsTable::parseInt(word.c_str(), &n)) pools.push_back(n);
    }
    return pools;
}
// The QVR_MachineGroupPoolCount row also goes through poolsOf, so the count leaves out the same
// words as this array. Counting the raw words instead would send a caller past the last pool.
void* poolList(void* o) {
    std::vector<int> pools = poolsOf(group(o));
    // The extra entry keeps the size above zero, as calloc may return null for a size of zero. It
    // is no end mark that a caller could tell from a number, so the length has to come from the
    // count.
    int* list = static_cast<int*>(calloc(pools.size() + 1, sizeof *list));
    for (size_t i = 0; list != nullptr && i < pools.size(); i++) list[i] = pools[i];
    return list;
}

// The list walk: the first record, then each next one, then null.
void* firstRecord(void* o) {
    // The cursor is kept in the list itself, so calling this again restarts the walk, and two
    // walks over the same list would disturb each other.
    machineList(o)->next = 0;
    // Gives the address of the stored record, not a copy, and leaves the cursor at 1. On an empty
    // list the cursor stays 0, which nextRecord answers with null.
    return machineList(o)->records.empty() ? nullptr : &machineList(o)->records[machineList(o)->next++];
}
void* nextRecord(void* o) {
    QvCluster::MachineList* list = machineList(o);
    // With two records, firstRecord gives index 0 and leaves the cursor at 1; the next call gives
    // index 1 and leaves 2; the call after that finds 2 >= 2 and returns null, and so does a
    // further one, since the cursor no longer moves.
    if (list->next <= 0 || list->next >= (int)list->records.size()) return nullptr;
    return &list->records[list->next++];
}

// The job-queue daemon's state as the commands count it: its states 0 to
// 4 as they are, down (7) as QVR_JOB_MGR_DOWN, the rest as one other.
int scheddStateOf(int state) {
    // For example 3 stays 3, 7 becomes QVR_JOB_MGR_DOWN, and 5, 6 or -1 become QVR_JOB_MGR_OTHER.
    if (state >= 0 && state <= 4) return state;
    if (state == 7) return QVR_JOB_MGR_DOWN;
    return QVR_JOB_MGR_OTHER;
}
// The ClusterMachine row calls scheddStateOf as well, so QVR_MachineScheddState has the same set
// of values for both kinds.
int scheddState(void* o) { return scheddStateOf(machine(o)->schedd_state); }

// In this and the next macros `expr` runs anew on each read and may use `o`, the lambda's
// parameter. The lambda captures nothing, which is what lets it convert to a plain function
// pointer. A comma in `expr` must stand inside parentheses, or the preprocessor splits the
// argument there.
#define INT_ROW(id, kind, expr) {id, kind, Out::Int, [](void* o) -> int { return (expr); }, nullptr, nullptr, nullptr, nullptr, nullptr}
// Moving a row between INT_ROW and INT64_ROW changes the type written through the caller's
// pointer, so callers must change with it.
#define INT64_ROW(id, kind, expr) {id, kind, Out::Int64, nullptr, [](void* o) -> long long { return (expr); }, nullptr, nullptr, nullptr, nullptr}
// The getter is the fourth pointer, after as_text, although Double comes before Text in Out.
#define DOUBLE_ROW(id, kind, expr) {id, kind, Out::Double, nullptr, nullptr, nullptr, [](void* o) -> double { return (expr); }, nullptr, nullptr}
// Where `expr` ends in c_str(), the std::string is built before the temporaries in `expr` are
// destroyed, so a getter may return its text by value.
#define TEXT_ROW(id, kind, expr) {id, kind, Out::Text, nullptr, nullptr, [](void* o) -> std::string { return (expr); }, nullptr, nullptr, nullptr}
#define TEXT_LIST_ROW(id, kind, expr) {id, kind, Out::TextList, nullptr, nullptr, nullptr, nullptr, [](void* o) -> char** { return (expr); }, nullptr}
#define OBJECT_ROW(id, kind, fn) {id, kind, Out::Object, nullptr, nullptr, nullptr, nullptr, nullptr, fn}

const ApiObjectKind M = ApiObjectKind::Machine;
const ApiObjectKind S = ApiObjectKind::JobSummary;
const ApiObjectKind Q = ApiObjectKind::QrmStat;
const ApiObjectKind C = ApiObjectKind::Cluster;
const ApiObjectKind L = ApiObjectKind::ClusterMachineList;
// These objects are QvCluster::MachineRecord, not QvMachine, though they share several QVR_Machine
// ids with M.
const ApiObjectKind U = ApiObjectKind::ClusterMachine;
const ApiObjectKind G = ApiObjectKind::MachineGroup;

// The search runs from top to bottom, so the rows need no sorting, but a second row with the same
// id and kind would never be reached. Booleans come out as 1 or 0. SPEED goes through strtod,
// which gives 0 for a text that does not start with a number.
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
    {QVR_MachineScheddState, M, Out::Int, scheddState, nullptr, nullptr, nullptr, nullptr, nullptr},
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

    // An unavailable machine of the cluster summary.
    TEXT_ROW(QVR_MachineName, U, record(o)->name.c_str()),
    INT_ROW(QVR_MachineScheddState, U, scheddStateOf(record(o)->schedd_state)),
    TEXT_ROW(QVR_MachineStartdState, U, record(o)->startd_state.c_str()),
    INT_ROW(QVR_MachineStartdRunningJobs, U, record(o)->running_jobs),
    INT_ROW(QVR_MachineScheddRunsHere, U, record(o)->schedd_runs_here),
    INT_ROW(QVR_MachineStartdRunsHere, U, record(o)->startd_runs_here),

    TEXT_ROW(QVR_ClusterResourceManager, C, cluster(o)->resource_manager.c_str()),
    TEXT_LIST_ROW(QVR_ClusterMachineAbsentList, C, textList(cluster(o)->absent_machines)),
    INT_ROW(QVR_ClusterScheddTotal, C, cluster(o)->schedd_total),
    INT_ROW(QVR_ClusterScheddAvailable, C, cluster(o)->schedd_avail),
    INT_ROW(QVR_ClusterJobStepsInQueue, C, cluster(o)->job_steps_in_queue),
    INT_ROW(QVR_ClusterStartdTotal, C, cluster(o)->startd_total),
    INT_ROW(QVR_ClusterStartdAvailable, C, cluster(o)->startd_avail),
    INT_ROW(QVR_ClusterTasksRunning, C, cluster(o)->tasks_running),
    OBJECT_ROW(QVR_ClusterGetUnavailableMachineList, C, [](void* o) -> void* { return &cluster(o)->unavailableMachines(); }),
    OBJECT_ROW(QVR_ClusterGetFirstUnavailableMachine, L, firstRecord),
    OBJECT_ROW(QVR_ClusterGetNextUnavailableMachine, L, nextRecord),

    // A machine group: the sums of 230 (docs/resource-manager.md), then
    // the group stanza's values.
    TEXT_ROW(QVR_MachineGroupName, G, group(o)->getName().c_str()),
    INT_ROW(QVR_MachineGroupScheddAvail, G, group(o)->schedd_avail),
    INT_ROW(QVR_MachineGroupScheddDown, G, group(o)->schedd_down),
    INT_ROW(QVR_MachineGroupScheddDrained, G, group(o)->schedd_drained),
    INT_ROW(QVR_MachineGroupScheddDraining, G, group(o)->schedd_draining),
    INT_ROW(QVR_MachineGroupScheddRunning, G, group(o)->schedd_running),
    INT_ROW(QVR_MachineGroupScheddTotal, G, group(o)->schedd_total),
    INT_ROW(QVR_MachineGroupScheddTotalJobSteps, G, group(o)->schedd_total_job_steps),
    INT_ROW(QVR_MachineGroupScheddStepStarting, G, group(o)->step_starting),
    INT_ROW(QVR_MachineGroupScheddStepIdle, G, group(o)->step_idle),
    INT_ROW(QVR_MachineGroupScheddStepHeld, G, group(o)->step_held),
    INT_ROW(QVR_MachineGroupScheddStepPending, G, group(o)->step_pending),
    INT_ROW(QVR_MachineGroupScheddStepRemovePending, G, group(o)->step_remove_pending),
    INT_ROW(QVR_MachineGroupScheddStepUnexpanded, G, group(o)->step_unexpanded),
    INT_ROW(QVR_MachineGroupScheddStepRemoved, G, group(o)->step_removed),
    INT_ROW(QVR_MachineGroupScheddStepCompleted, G, group(o)->step_completed),
    INT_ROW(QVR_MachineGroupScheddRunningJobs, G, group(o)->step_running),
    INT_ROW(QVR_MachineGroupStartdAvail, G, group(o)->startd_avail),
    INT_ROW(QVR_MachineGroupStartdDown, G, group(o)->startd_down),
    INT_ROW(QVR_MachineGroupStartdSuspend, G, group(o)->startd_suspend),
    INT_ROW(QVR_MachineGroupStartdIdle, G, group(o)->startd_idle),
    INT_ROW(QVR_MachineGroupStartdRunning, G, group(o)->startd_running),
    INT_ROW(QVR_MachineGroupStartdBusy, G, group(o)->startd_busy),
    INT_ROW(QVR_MachineGroupStartdTotal, G, group(o)->startd_total),
    INT_ROW(QVR_MachineGroupStartdTotalRunningTasks, G, group(o)->startd_running_tasks),
    INT_ROW(QVR_MachineGroupNumMachs, G, group(o)->member_total),
    TEXT_ROW(QVR_MachineGroupMachineList, G, group(o)->text("MACHINE_LIST").c_str()),
    TEXT_LIST_ROW(QVR_MachineGroupFeatureList, G, textList(group(o)->list("FEATURE"))),
    TEXT_LIST_ROW(QVR_MachineGroupClassList, G, textList(group(o)->list("CLASS"))),
    TEXT_ROW(QVR_MachineGroupMachineMode, G, group(o)->text("MACHINE_MODE").c_str()),
    INT_ROW(QVR_MachineGroupMaxStarters, G, group(o)->integer("MAX_STARTERS")),
    // An int array the caller frees, QVR_MachineGroupPoolCount entries.
    OBJECT_ROW(QVR_MachineGroupPoolList, G, poolList),
    INT_ROW(QVR_MachineGroupPoolCount, G, (int)poolsOf(group(o)).size()),
    TEXT_LIST_ROW(QVR_MachineGroupExplicitMachineList, G, textList(group(o)->list("EXPLICIT_MACHINES"))),
    INT_ROW(QVR_MachineGroupReservationPermitted, G, group(o)->boolean("RESERVATION_PERMITTED") ? 1 : 0),
    INT_ROW(QVR_MachineGroupPrestartedStarters, G, group(o)->integer("PRESTARTED_STARTERS")),
    TEXT_ROW(QVR_MachineGroupRegion, G, group(o)->getMyRegion().c_str()),
    INT_ROW(QVR_MachineGroupMaxDstgStarters, G, group(o)->integer("MAX_DSTG_STARTERS")),
    DOUBLE_ROW(QVR_MachineGroupSpeed, G, strtod(group(o)->text("SPEED").c_str(), nullptr)),
    TEXT_ROW(QVR_MachineGroupIsland, G, group(o)->text("ISLAND").c_str()),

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

// Finds the row for the id and the object's kind, runs its getter on object.shown and stores the
// result. Success returns 0 and leaves `why` alone; failure returns -1, sets `why` and leaves
// `out` alone. The type behind `out` cannot be checked here, so it must be the one the row's Out
// value stands for.
int apiReadValue(const ApiAnswer::Held& object, int id, void* out, std::string& why) {
    const Row* other = nullptr;
    for (const Row& row : ROWS) {
        if (row.id != id) continue;
        if (row.kind != object.kind) {
            // Kept for the error text only. The search goes on because a fitting row may follow:
            // for a ClusterMachine, QVR_MachineName meets the Machine row first and its own row
            // later.
            if (other == nullptr) other = &row;
            continue;
        }
        switch (row.out) {
        case Out::Int: *static_cast<int*>(out) = row.as_int(object.shown); break;
        case Out::Int64: *static_cast<long long*>(out) = row.as_int64(object.shown); break;
        case Out::Double: *static_cast<double*>(out) = row.as_double(object.shown); break;
        // The std::string is a temporary that ends with this statement, so the caller needs the
        // strdup copy.
        case Out::Text: *static_cast<char**>(out) = strdup(row.as_text(object.shown).c_str()); break;
        case Out::TextList: *static_cast<char***>(out) = row.as_text_list(object.shown); break;
        // A null pointer still counts as success, which is how a caller sees the end of the list
        // walk.
        case Out::Object: *static_cast<void**>(out) = row.as_object(object.shown); break;
        }
        return 0;
    }
    // The id is known, but only for other kinds; the first of them is named.
    if (other != nullptr) {
        why = "data id " + std::to_string(id) + " belongs to a " + apiObjectKindName(other->kind) + ", not to a " +
              apiObjectKindName(object.kind);
        return -1;
    }
    why = "data id " + std::to_string(id) + " is not served for a " + std::string(apiObjectKindName(object.kind));
    return -1;
}
