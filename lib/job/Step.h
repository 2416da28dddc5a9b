// Step: one step of a job, the unit the daemons schedule, start and report.
// A step lives by its reference count (changed under its reference lock,
// traced "+REF(STEP)"/"-REF(STEP)"); its job's step list holds one
// reference, and `job()` points back at the job without one. The step's
// lock ("Lock for Step %s", the context lock) guards its fields while it
// is shared; the message text has a lock of its own, so appending a
// message never waits for the step lock. The step's node list owns its
// nodes; its machine-status set holds a reference on each machine and
// Status; its machine-usage list holds one on each MachineUsage. The
// executable lock guards the step's executable and checkpoint files in
// the spool, apart from the step lock.
#ifndef QV_JOB_STEP_H
#define QV_JOB_STEP_H

#include <ctime>
#include <vector>

#include "job/AdapterReq.h"
#include "job/JobStep.h"
#include "job/RecordCodings.h"
#include "job/RemoteCmdParms.h"
#include "job/MachineStatusSet.h"
#include "job/MachineUsage.h"
#include "job/Rusage.h"
#include "job/Node.h"
#include "job/QvNetworkUsage.h"
#include "job/RSetReq.h"
#include "sdo/QvCountedList.h"
#include "job/TaskTraversal.h"
#include "util/ContextList.h"
#include "sdo/ClassFactory.h"
#include "thread/Semaphore.h"
#include "util/String.h"
#include "fwork/Vector.h"

class Job;

class Step : public JobStep, public QvAllocatorSlot<Step> {
public:
    // The step's own state. Printable names are the enumerators without
    // "STATE_" (stateName).
    enum state_code {
        STATE_IDLE = 0,
        STATE_PENDING = 1,
        STATE_STARTING = 2,
        STATE_RUNNING = 3,
        STATE_COMPLETE_PENDING = 4,
        STATE_REJECT_PENDING = 5,
        STATE_REMOVE_PENDING = 6,
        STATE_VACATE_PENDING = 7,
        STATE_COMPLETED = 8,
        STATE_REJECTED = 9,
        STATE_REMOVED = 10,
        STATE_VACATED = 11,
        STATE_CANCELED = 12,
        STATE_NOTRUN = 13,
        STATE_TERMINATED = 14,
        STATE_UNEXPANDED = 15,
        STATE_SUBMISSION_ERR = 16,
        STATE_HOLD = 17,
        STATE_DEFERRED = 18,
        STATE_NOTQUEUED = 19,
        STATE_PREEMPTED = 20,
        STATE_PREEMPT_PENDING = 21,
        STATE_RESUME_PENDING = 22,
        STATE_MIGRATE_PENDING = 23,
        STATE_MIGRATE_RUNNING = 24,
        STATE_MIGRATE_PAUSED = 25,
        STATE_MIGRATE_TERMINATING = 26,
    };
    enum { STATE_COUNT = 27 };

    // Bits of flag_bits.
    enum {
        FLAG_MOVE_JOB_HOLD = 0x2,
        FLAG_SYSTEM_HOLD = 0x8,
        FLAG_USER_HOLD = 0x10,
        FLAG_MODIFY_HOLD = 0x8000,
        // The starter may run the user environment prolog and epilog.
        FLAG_JOB_USER_EXITS_OK = 0x1,
        // The step holds no machines (an interactive allocation's).
        FLAG_NO_ALLOCATE = 0x20000,
        // The system priority was set by hand (a job modification); not
        // 0x40000, which is FLAG_DISPATCHING's.
        FLAG_SYSPRIO_FIXED = 0x100000,
        // A scale-across dispatch waits for the clusters' resources.
        FLAG_DISPATCHING = 0x40000,
        // The step's tasks use bulk transfer over the switch.
        FLAG_BULKXFER = 0x1000,
    };
    // Values of smtRequired().
    enum SMTRequiredState { SMT_OFF = 0, SMT_ON = 1, SMT_AS_IS = 2 };

    enum stsn_state { STSN_NOT_RUNNING = 0, STSN_RUNNING = 1, STSN_TERMINATING = 2 };
    // Bits of acctEnum(): job accounting, and its detailed form.
    enum { ACCTING_ON = 1, ACCTING_DETAIL = 2 };
    // Values of parallel_mode.
    enum parallel_mode_t { SERIAL = 0, PARALLEL = 1, PVM = 2, NQS = 3, HALVEX = 4, MPICH = 5 };

    // Idle, no flags, no messages, ports -1; count 0 (the first holder
    // takes the first reference).
    Step();
    ~Step() override;

    int sub_type() const override { return QV_StepType; }

    // The traced reference count. A count below 0 aborts the process; the
    // release that reaches 0 deletes the step.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    const string& id() const { return _id; }
    void id(const string& v) { _id = v; }
    // The step's job, null while it belongs to none; set by the job's list.
    Job* job() const { return _job; }
    void job(Job* j) { _job = j; }

    state_code state() const { return (state_code)_state; }
    // Moves the current state to the previous one and stores `s` with the
    // time of the change, traced under D_FULLDEBUG; nothing when `s` is the
    // current state.
    void state(state_code s);
    state_code previousState() const { return (state_code)_previous_state; }
    time_t stateChangeTime() const { return _state_change_time; }
    // A copy of the state its keeper (the job-queue daemon) takes at each
    // change of its own.
    state_code savedState() const { return (state_code)_saved_state; }
    void savedState(state_code s) { _saved_state = s; }
    // "IDLE" ... "MIGRATE_TERMINATING"; "UNKNOWN" outside the enumeration
    // (a peer may send any number).
    static const char* stateName(int s);
    const char* stateName() const { return stateName(_state); }

    int flags() const { return flag_bits; }
    void flags(int bits) { flag_bits = bits; }
    // Nonzero puts the step on user hold and records the hold time; 0
    // takes the user hold off.
    void setUserHold(int on);
    // The hold times: the user hold's (setUserHold records it), the last
    // hold's and the last system hold's.
    time_t holdTime() const { return _hold_time; }
    void holdTime(time_t t) { _hold_time = t; }
    time_t lastHoldTime() const { return _last_hold_time; }
    void lastHoldTime(time_t t) { _last_hold_time = t; }
    time_t lastSystemHoldTime() const { return _last_system_hold_time; }
    void lastSystemHoldTime(time_t t) { _last_system_hold_time = t; }
    // When the step last started running; 0 while it does not run.
    time_t startTime() const { return _start_time; }
    // When the step's clock started: an interactive job's steps at their
    // arrival; 0 when cleared.
    time_t started() const { return _started; }
    void started(time_t t) { _started = t; }
    // The return code (completion code, a wait status).
    int returnCode() const { return _return_code; }
    void returnCode(int rc) { _return_code = rc; }
    // Node sharing; energy-aware frequency selection needs NOT_SHARED.
    enum sharing_t { SHARED = 0, SHARED_STEP = 1, NOT_SHARED_STEP = 2, NOT_SHARED = 3, SLICE_NOT_SHARED = 4 };
    sharing_t sharingType() const { return (sharing_t)_sharing_type; }
    void sharingType(sharing_t t) { _sharing_type = t; }
    void startTime(time_t t) { _start_time = t; }
    int parallelMode() const { return parallel_mode; }

    // The accounting bits (ACCTING_ON, ACCTING_DETAIL). setAcctingBits
    // takes them from the running process's accounting setting (A_ON,
    // A_DETAIL); none without a process.
    int acctEnum() const { return _acct_flags; }
    void acctEnum(int bits) { _acct_flags = bits; }
    void setAcctingBits();
    // The history-written mark: 1 once the step's record is in the job
    // history file, so it is never written twice.
    int acctFinished() const { return _acct_finished; }
    void acct_finished(int done) { _acct_finished = done; }
    // Set on the first step of a job bound to a recurring reservation: the
    // job runs again at the next occurrence, so its executables and job
    // command file stay in the spool when its steps end.
    int recurring() const { return _recurring; }
    void recurring(int on) { _recurring = on; }
    // A checkpointable parallel step's id with the checkpoint/restart
    // product (the decimal text of its job key, or what its checkpoint
    // directory recorded) and the host that product reaches it through.
    const string& stasisnetJobId() const { return _stasisnet_job_id; }
    void stasisnetJobId(const string& id) { _stasisnet_job_id = id; }
    const string& zorHostname() const { return _stasisnet_zor_hostname; }
    void zorHostname(const string& host) { _stasisnet_zor_hostname = host; }
    // The reservation the step runs in (empty: none) and its binding mark
    // (1: the step is bound to that reservation; only the first step's
    // mark decides what happens to the job at its end).
    const string& reservationId() const { return _reservation_id; }
    void reservationId(const string& id) { _reservation_id = id; }
    int reservationBinding() const { return _reservation_binding; }
    void reservationBinding(int bound) { _reservation_binding = bound; }
    // A container step's reservation (its reservationId stays its own), a
    // second reservation text and the binding method (RESERVATION_BIND_FIRM
    // 4 or RESERVATION_BIND_SOFT 8; 0 before any binding).
    const string& containerReservationId() const { return _container_reservation_id; }
    void containerReservationId(const string& id) { _container_reservation_id = id; }
    const string& reservationText2() const { return _reservation_text2; }
    void reservationText2(const string& text) { _reservation_text2 = text; }
    int reservationBindMethod() const { return _reservation_bind_method; }
    void reservationBindMethod(int method) { _reservation_bind_method = method; }
    // What made the step, as the submitting side marks it: "MAKERES" for a
    // step made by a reservation request, whose job the job-queue daemon
    // announces ahead of the job updates. Empty for any other.
    const string& marker() const { return _marker; }
    void marker(const string& m) { _marker = m; }
    // The central manager's priority of the step and the time from which
    // it may run; the step that preempts it (empty: none).
    int priority() const { return _priority; }
    void priority(int p) { _priority = p; }
    // The system priority, and the one it had before the last change.
    int sysprio() const { return _sysprio; }
    void sysprio(int p) { _sysprio = p; }
    int previousSysprio() const { return _previous_sysprio; }
    void previousSysprio(int p) { _previous_sysprio = p; }
    time_t eligibilityTime() const { return _eligibility_time; }
    void eligibilityTime(time_t t) { _eligibility_time = t; }
    const string& preemptingStepId() const { return _preempting_step_id; }
    void preemptingStepId(const string& id) { _preempting_step_id = id; }
    // 0: the step was marked non preemptable (1 unless marked).
    int preemptable() const { return _preemptable; }
    void preemptable(int on) { _preemptable = on; }
    // Whether a preemption takes the step's adapters too (0 or 1).
    int adapterPreemptable() const { return _adapter_preemptable; }
    void adapterPreemptable(int on) { _adapter_preemptable = on; }
    // Nonzero for a container step.
    int containerStep() const { return _container_step; }
    void containerStep(int on) { _container_step = on; }
    // Whether the step holds or is about to hold machines: Pending,
    // Starting, Running, Complete, Reject, Remove and Vacate Pending,
    // Preempted, Preempt and Resume Pending and the four migration states.
    // A step in any other state has no machine working for it.
    bool isRunningLike() const;

    // The step's usage by machine, one MachineUsage per machine named.
    const std::vector<MachineUsage*>& machineUsages() const { return _machine_usages.entries(); }
    // The usage of `machine` (by name), null when there is none or no machine.
    MachineUsage* findMachineUsage(QvMachine* machine);
    // Appends a new usage named after `machine` and answers it (the list
    // holds it; no reference for the caller). Null for no machine.
    MachineUsage* insertMachineUsage(QvMachine* machine);
    // The step's usage totals: the starter's and the step's usage over
    // every dispatch of every machine.
    Rusage* starterRusage() const { return _starter_rusage.get(); }
    Rusage* stepRusage() const { return _step_rusage.get(); }
    // Sets both totals to the sum of the machine usages' dispatch usages.
    void recalcUsageTotal();
    // The step's CPU time (its step usage, user and system) as fair-share
    // entries of its owner and the owner's group, in a new table the
    // caller owns; null without a job or a credential. `label` names the
    // caller in the trace; `vacated` marks the usage of a run that did
    // not end.
    class FairShareHashtable* getFairShareData(const char* label, int vacated);
    // Forgets the marks of the last run (start, preemption) so that the
    // step can be started again; `keep_dispatch` keeps the dispatch data.
    void restoreStepToIdle(bool keep_dispatch);
    // Passes the exit status on to the job's data-staging steps. The job
    // model has no data-staging steps yet, so there is nobody to tell.
    void setExitCodeForDstgSteps() {}
    // Forgets what the step's last dispatch gave it: the machines and their
    // Status, the nodes' machine usages and the dispatch time. The machine
    // usages (its accounting) stay.
    virtual void removeDispatchData();

    // Energy-aware frequency selection. The energy flags (FLAG_ENERGY_ON:
    // the step runs under its energy tag; FLAG_ENERGY_FIRSTTIMERUN: the
    // tag is new and this run measures it).
    enum { FLAG_ENERGY_ON = 1, FLAG_ENERGY_FIRSTTIMERUN = 2 };
    int energyFlags() const { return energy_flag; }
    void EnergyOn() { energy_flag |= FLAG_ENERGY_ON; }
    // Clears both flags.
    void EnergyOff() { energy_flag = 0; }
    void FirstTimeRun(bool first) {
        energy_flag = first ? (energy_flag | FLAG_ENERGY_FIRSTTIMERUN) : (energy_flag & ~FLAG_ENERGY_FIRSTTIMERUN);
    }
    bool isEnergyOn() const { return (energy_flag & FLAG_ENERGY_ON) != 0; }
    bool isFirstTimeRun() const { return (energy_flag & FLAG_ENERGY_FIRSTTIMERUN) != 0; }
    // The tag ("user.tag") and the percentages copied from the step
    // variables at arrival.
    const string& powerPolicyTag() const { return _power_policy_tag; }
    void powerPolicyTag(const string& tag) { _power_policy_tag = tag; }
    int energySavedPct() const { return _energy_saved_pct; }
    void energySavedPct(int pct) { _energy_saved_pct = pct; }
    int perfDegradation() const { return _perf_degradation; }
    void perfDegradation(int pct) { _perf_degradation = pct; }
    // The CPU frequency to run at (kHz; -1: an outside program decides) and
    // the tag's estimates for it (watts, seconds).
    int powerCPUFreq() const { return _power_cpu_freq; }
    void powerCPUFreq(int khz) { _power_cpu_freq = khz; }
    double estimatedPower() const { return _estimated_power; }
    void estimatedPower(double watts) { _estimated_power = watts; }
    int estimatedTime() const { return _estimated_time; }
    void estimatedTime(int seconds) { _estimated_time = seconds; }
    // What the start daemons measured of the run: power (watts), GIPS, GBS
    // and CPI.
    double stepPowerConsumption() const { return _step_power_consumption; }
    void stepPowerConsumption(double watts) { _step_power_consumption = watts; }
    // The energy the run saved against the tag's nominal frequency (watts).
    double energySaved() const { return _energy_saved; }
    void energySaved(double watts) { _energy_saved = watts; }
    double stepGIPS() const { return _step_gips; }
    void stepGIPS(double v) { _step_gips = v; }
    double stepGBS() const { return _step_gbs; }
    void stepGBS(double v) { _step_gbs = v; }
    double stepCPI() const { return _step_cpi; }
    void stepCPI(double v) { _step_cpi = v; }
    // Seconds the step spent preempted, grown at each resume.
    int preemptedTime() const { return _preempted_time; }
    void preemptedTime(int seconds) { _preempted_time = seconds; }
    // When the step was last preempted; 0: never.
    time_t preemptionTime() const { return _preemption_time; }
    void preemptionTime(time_t t) { _preemption_time = t; }
    // Nonzero: the job log records the step's state changes.
    int jobTrace() const { return _job_trace; }
    void jobTrace(int on) { _job_trace = on; }
    // The number of networks the step runs over (-1: not known).
    int networkCount() const { return _network_count; }
    void networkCount(int n) { _network_count = n; }
    // The networks the step's tasks use, in order, one reference on each.
    const std::vector<QvNetworkUsage*>& networkUsages() const { return _network_usages.entries(); }
    // Appends `usage`; the list takes its own reference.
    void addNetworkUsage(QvNetworkUsage* usage) { _network_usages.append(usage); }
    // 1 when each node of the step carries a master task of its own, so a
    // node made later for an outside scheduler's start gets one too (a copy
    // of the step's master task); 0 otherwise. Set by the submitting side.
    int masterTaskIndicator() const { return _master_task_indicator; }
    void masterTaskIndicator(int on) { _master_task_indicator = on; }
    // The step's dependency expression and task geometry ("" : none).
    const string& dependency() const { return _dependency; }
    void dependency(const string& text) { _dependency = text; }
    const string& taskGeometry() const { return _task_geometry; }
    void taskGeometry(const string& text) { _task_geometry = text; }
    // The resource-set request: kind, name, MCM affinity options and the
    // processor-core request (cpus per core, parallel threads).
    RSetReq& rsetReq() { return _rset_req; }
    const RSetReq& rsetReq() const { return _rset_req; }
    SMTRequiredState smtRequired() const { return (SMTRequiredState)_smt_required; }
    void smtRequired(SMTRequiredState s) { _smt_required = s; }
    // The preemption system id ("" when a user preempted the step) and the
    // ids of the steps it waits for to be preempted.
    const string& preemptionSystemId() const { return _psid; }
    void preemptionSystemId(const string& id) { _psid = id; }
    Vector<string>& preemptWaitList() { return _preempt_wait_list; }
    const Vector<string>& preemptWaitList() const { return _preempt_wait_list; }
    // The topology group and requirement ("island" or a group name) and the
    // island counts asked for.
    const string& topologyGroup() const { return _topology_group; }
    void topologyGroup(const string& name) { _topology_group = name; }
    const string& topologyRequirement() const { return _topology_requirement; }
    void topologyRequirement(const string& text) { _topology_requirement = text; }
    Vector<int>& islandCounts() { return _island_counts; }
    const Vector<int>& islandCounts() const { return _island_counts; }
    // The adapter requirements, in order, one reference on each.
    const std::vector<AdapterReq*>& adapterReqs() const { return _adapter_reqs.entries(); }
    // Appends `req`; the list takes its own reference.
    void addAdapterReq(AdapterReq* req) { _adapter_reqs.append(req); }
    // The number the step's next numbered task takes (Task(int&)).
    int& taskCounter() { return _task_counter; }
    // Records machine `name`'s SMT setting as reported with its status.
    void updateSmtStatus(const string& name, int smt);
    // The SMT setting recorded for `name`; -1 when none is.
    int smtStatus(const string& name);
    // The first machine of the machine-status set (the top of the step's
    // machine hierarchy); null without machines.
    QvMachine* getFirstMachine();

    // The lock of the step's files in the spool (its executable, its
    // checkpoint files); callers trace it as "executable lock in %s".
    Semaphore& executableLock() { return executable_lock; }

    // The step as the step dump prints it (one line per value, ids and
    // state names as text); answers `out`.
    string& printMe(string& out);

    // Appends `text` to the message text under the messages lock (write).
    void messages(const string& text);
    // Replaces the message text under the messages lock (write).
    void setMessages(const string& text);
    // Copies the message text into `out` under the messages lock (read).
    const string& getMessages(string& out);

    // How many times the step was started (entered Running).
    int dispatchCount() const { return _dispatch_count; }
    void dispatchCount(int n) { _dispatch_count = n; }
    // The fan-out of the last start order's machine tree: how many machines
    // the job-queue daemon sent it to itself.
    int fanOut() const { return _fan_out; }
    void fanOut(int n) { _fan_out = n; }
    // The port of a waiting checkpoint requester; -1: none.
    int ckptCmdPort() const { return _ckpt_cmd_port; }
    void ckptCmdPort(int port) { _ckpt_cmd_port = port; }
    // 1 while a checkpoint of the step runs (a mark of this process only).
    int ckptInProgress() const { return _ckpt_in_progress; }
    void ckptInProgress(int running) { _ckpt_in_progress = running; }
    int ckptCmdType() const { return _ckpt_cmd_type; }
    void ckptCmdType(int type) { _ckpt_cmd_type = type; }
    const string& ckptCmdMachine() const { return _ckpt_cmd_machine; }
    void ckptCmdMachine(const string& name) { _ckpt_cmd_machine = name; }
    // Set when a checkpoint starts (a granted request or a start report);
    // the second also says the central manager was told of it, so that a
    // failed start tells it too. Marks of this process only.
    int ckptStartMark() const { return _ckpt_start_mark; }
    void ckptStartMark(int on) { _ckpt_start_mark = on; }
    int ckptCmMark() const { return _ckpt_cm_mark; }
    void ckptCmMark(int on) { _ckpt_cm_mark = on; }
    // The copy of the remote command parameters of a checkpoint ordered
    // from another cluster: owned by the step; null for a local one.
    RemoteCmdParms* remoteCkptParms() const { return _remote_ckpt_parms.get(); }
    // Takes `parms` over (null deletes the held copy).
    void remoteCkptParms(RemoteCmdParms* parms) { _remote_ckpt_parms.reset(parms); }
    // 1 while the step migrates (set by the migration's work); a pending
    // migration shows in migrateCmdPort().
    int migrationInProgress() const { return _migration_in_progress; }
    void migrationInProgress(int on) { _migration_in_progress = on; }
    int migrateCmdPort() const { return _migrate_cmd_port; }
    // The nodes taking part in a migration, as the central manager sent
    // them; never null.
    ContextList<Node>& migrationNodes() { return *_migration_nodes.get(); }
    // The machines of the migration nodes. A machine of the step shares its
    // one Status with the machine-status set, so that a state written
    // through either set is the state read through the other; a machine
    // new to the step has a Status of its own until it replaces one.
    MachineStatusSet& migrationMachineStatus() { return _migration_machines; }
    // The Status `machine` has in the migration set; null outside it.
    Status* migrationStatusOf(QvMachine* machine);
    // The migration machine set made again from the migration nodes'
    // machine usages, in node and usage order.
    void refreshMigrationMachineList();
    // Puts machine `to` in `from`'s place in the machine-status set, with
    // the Status `to` has in the migration set. Nothing changes when `from`
    // is not a machine of the step, `to` is one already or `to` is not in
    // the migration set. True when the set changed.
    bool replaceMigrationMachine(const string& from, const string& to);

    // The master task's first instance runs on the step's first machine,
    // as the start order's machine list must have it. True when the step
    // has no master task with a placed instance.
    bool verifyMasterMachine();
    // The machine-status set's machines, and the machine of each task
    // instance, to the log (D_ALWAYS).
    void displayMachineList();
    void displayAssignedMachines();
    // The task instances of all the step's nodes.
    int taskInstanceCount();

    time_t dispatchTime() const { return _dispatch_time; }
    void dispatchTime(time_t t) { _dispatch_time = t; }
    // The flag of an outside scheduler's start order, 0 or 1; kept in
    // memory only, for the framework's own use.
    int rmStartFlag() const { return _rm_start_flag; }
    void rmStartFlag(int on) { _rm_start_flag = on != 0 ? 1 : 0; }
    time_t completionDate() const { return _completion_date; }
    void completionDate(time_t t) { _completion_date = t; }
    int exitStatus() const { return _exit_status; }
    void exitStatus(int v) { _exit_status = v; }
    // The step's id with the resource manager.
    const string& resmgrid() const { return _resmgr_id; }
    void resmgrid(const string& v) { _resmgr_id = v; }
    int jobKey() const { return _job_key; }
    void jobKey(int key) { _job_key = key; }

    // The nodes, in order, and the Status of each machine the step runs
    // on; never null.
    ContextList<Node>& nodes() { return *_nodes.get(); }
    MachineStatusSet& machineStatus() { return *_machine_status.get(); }
    // Appends `node`; the step's list owns it from then on.
    void addNode(Node* node);

    // Building the step's parts from an outside scheduler's assignment.
    // saveNodes keeps a copy of the node list (names, bounds,
    // requirements, variables, resource requirements and tasks with their
    // ids and resource requirements; no machines or instances), dropped
    // with the step or at the next save, never coded.
    void saveNodes();
    ContextList<Node>& savedNodes() { return _saved_nodes; }
    // Appends `count` new nodes, each a copy of `model`'s name, bounds,
    // requirements, task variables and resource requirements (blank without
    // one) with one task copying `model_task`'s name, type, variables and
    // resource requirements, `tasks_per_node` tasks per node and the task
    // ids `ids` (none when null).
    void expandStep(int count, int tasks_per_node, Node* model, Task* model_task, const Vector<int>* ids);
    // The first MASTER task of the nodes, null when none.
    Task* masterTask();
    // The first task of the nodes that is not a MASTER task, null when none.
    Task* getAnyNonMasterTask();
    // The step's own consumable-resource requirements (not its tasks' or
    // nodes').
    ResourceReqList& resourceReqs() { return _resource_reqs; }
    // What the step holds of consumable resource `name` (compared without
    // case): each task's requirement times its instances, each node's times
    // its machines, and the step's own once.
    long long accountingTotalConsumableUsed(const string& name);
    // The machine-status set made again from the nodes' machine usages, in
    // node and usage order; a machine the set holds already keeps its
    // Status.
    void refreshMachineList();
    // Every task's instances made again from its node's machine usages: a
    // master task one instance on the node's first machine; another task
    // numTasks() instances on each machine, taking the task ids in order
    // (0 past the end of the ids) and the machine usage's CPU usages in order.
    void addTaskInstances();
    // Node::traverseTaskInstances on every node in list order; the result
    // for the last node, 0 for a step without nodes.
    template <class F>
    typename F::result_type traverseTaskInstances(F& functor) {
        return ::traverseTaskInstances(*_nodes.get(), functor);
    }

    // A plain step stands for itself alone.
    int size() override { return 1; }
    virtual int switchTableCount() { return 0; }
    JobStep* getFirstJobStep() override { return nullptr; }
    JobStep* getNextJobStep() override { return nullptr; }
    // The thread that holds the step's write lock while it codes the step
    // (a daemon's subclass keeps it); -1: none.
    virtual int writeLockHolder() { return -1; }

    // The step lock taken by a daemon's own records around their work,
    // traced with the caller's name and line ("%s-%d: Attempting to lock
    // Step %s for write, value = %d", "%s: Got Step write lock, value = %d",
    // the read forms, "%s-%d: Releasing lock on Step %s , value = %d";
    // recorded as "Lock for Step %s"). unlockStep releases either hold.
    void lockStep(const char* caller, int line);
    void shareLockStep(const char* caller, int line);
    void unlockStep(const char* caller, int line);
    // Whether thread `thread` (Thread::currentThreadId) holds the step lock
    // for write.
    bool holdsStepLock(int thread) const { return context_lock.getWriteLockHolder() == thread; }

    // The step lock around coding: nothing on the job history stream
    // (route word 0x27000000) or for the thread writeLockHolder names;
    // otherwise the lock, traced under D_LOCK.
    void contextLock(QvStream* stream) override;
    void contextReadLock(QvStream* stream) override;
    void contextUnLock(QvStream* stream) override;

    // The step id names the step in lists.
    Element* key() override;
    int matches(Element* key) override;
    // In a list being written, the step is left out when the running
    // thread's transaction refuses it (TransAction::enableRoute), so a
    // transaction can send a job with some of its steps.
    int enableRoute() override;
    // The message text is copied and stored under the messages lock.
    Element* fetch(QV_Specification id) override;
    Element* fetch(const char* name) override { return JobStep::fetch(name); }
    int decode(QV_Specification id, QvStream& stream) override;
    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/StepFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    bool contextLockSkipped(QvStream* stream);
    void takeLock(const char* fn, int line, bool exclusive);
    void releaseLock(const char* fn, int line);
    // The context lock's name for the lock log, written into `name` when
    // that log is on (true).
    bool lockLogName(char* name, size_t size);
    void messagesLock(const char* name);
    void messagesReadLock(const char* name);
    void messagesUnlock(const char* name);

    Job* _job;
    int _ckpt_in_progress = 0;
    int _ckpt_start_mark = 0;
    int _ckpt_cm_mark = 0;
    QvOwnedObject<RemoteCmdParms> _remote_ckpt_parms;
    int _migration_in_progress = 0;
    double _energy_saved = 0;
    int _rm_start_flag = 0;
    ContextList<Node> _saved_nodes;
    MachineStatusSet _migration_machines;
    Semaphore messages_lock;  // guards _messages
    Semaphore executable_lock;
};

#endif
