// TaskInstance: one copy of a task, run on one machine, with its task id,
// state and processors. Held by its task's instance list (which deletes it
// when it lets it go); the step's lock guards the fields.
#ifndef QV_JOB_TASK_INSTANCE_H
#define QV_JOB_TASK_INSTANCE_H

#include "job/CpuUsage.h"
#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/String.h"
#include "fwork/Vector.h"

class TaskProcess;

class TaskInstance : public Context, public QvAllocatorSlot<TaskInstance> {
public:
    // The states of one instance; printed without "STATE_" (stateName).
    enum state_code {
        STATE_PENDING = 0,
        STATE_READY = 1,
        STATE_RUNNING = 2,
        STATE_COMPLETED = 3,
        STATE_REJECTED = 4,
        STATE_REMOVED = 5,
        STATE_VACATED = 6,
        STATE_CANCELED = 7,
    };
    enum { STATE_COUNT = 8 };

    TaskInstance() {}  // id 0, pending, no machine, no usage; no reference taken
    explicit TaskInstance(int id) { _id = id; }

    int sub_type() const override { return QV_TaskInstanceType; }

    int id() const { return _id; }
    void id(int task_id) { _id = task_id; }

    state_code state() const { return (state_code)_state; }
    void state(state_code s) { _state = s; }
    // "PENDING" ... "CANCELED"; "UNKNOWN" outside the enumeration.
    static const char* stateName(int s);
    const char* stateName() const { return stateName(_state); }
    // Completed, rejected, removed, vacated or canceled.
    bool isTerminated() const { return _state >= STATE_COMPLETED && _state < STATE_COUNT; }

    // 1 while the instance belongs to a group started together.
    int sharedStart() const { return _shared_start; }
    void sharedStart(int mark) { _shared_start = mark; }

    // The name of the machine the instance runs on ("" before it has one).
    const string& machineName() const { return _machine_name; }
    void machineName(const string& name) { _machine_name = name; }

    Vector<int>& getProcIds() { return _proc_ids; }
    // The instance's process ids become `pids`; `crids` are their checkpoint
    // restart ids, -1 each for a process started afresh (none is kept).
    void setPid(const Vector<int>& pids, const Vector<int>& crids);
    // The traversals' form: the instance's only process id is *pids, and
    // the cursor moves on; *taken counts the ids taken. An id of -1 (none
    // came for the instance) leaves its ids as they are. Answers 0.
    int setPid(int*& pids, int*& taken);

    // The name of the resource set the instance runs in ("" : none).
    const string& rsetName() const { return _rset_name; }
    void rsetName(const string& name) { _rset_name = name; }
    // With `support` RSET_CONSUMABLE_CPUS or RSET_MCM_AFFINITY (RSetReq), a
    // resource set of the instance's processors named "<step id>.<task
    // id>", its name appended to `names` (blank-separated) and kept as the
    // instance's; nothing for other kinds or without processors. 0, or -1
    // when the set could not be made.
    int setupRSet(const string& step_id, int support, string& names);
    // Puts the calling process into the instance's resource set (nothing
    // without one). 0, or -1 with errno.
    int attachRSet();
    // The starter's process running the instance (not owned, not coded);
    // null when none runs it.
    TaskProcess* taskProcess() const { return task_process; }
    void taskProcess(TaskProcess* process) { task_process = process; }

    // The instance's processors; it holds one reference on the usage.
    CpuUsage* cpuUsage() const { return _cpu_usage.get(); }
    void cpuUsage(CpuUsage* usage) { _cpu_usage.reset(usage); }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/TaskInstanceFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    TaskProcess* task_process = nullptr;
};

#endif
