/*
 * Builds a tree of C-style records from live Job and Step objects for display, going from job to
 * step, node, task and task instance, and takes it down again. Each Create function copies texts
 * to the heap and passes its own record to its children as their parent, so the fields that
 * children read must be set first. Job and step records also take a reference on their source
 * object, which the matching Free function releases. Free functions release only what a record
 * holds; the record itself is freed by freeList or by the caller. A nonzero medium argument leaves
 * the machine and node lists of each step out.
 */
#include "DisplayRecords.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "FrameworkTexts.h"
#include "QueueGlobals.h"
#include "RecordText.h"
#include "cmdutil/CmdUtil.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "util/TextFunctions.h"

namespace {

const char* const JOB_LABEL = "QVQ_JOB* Create_QVQ_JOB(Job*, int)";
const char* const STEP_LABEL = "QVQ_STEP* Create_QVQ_STEP(Step*, QVQ_JOB*, int)";

// Hands out zeroed memory, so any field a Create function skips reads as null or 0 and can go
// through the Free functions unharmed. No constructor runs, so class-type members need placement
// new before use. The memory must be released with free, not delete.
template <class T>
T* newRecord() {
    T* record = static_cast<T*>(calloc(1, sizeof(T)));
    if (record == nullptr) OutOfMemory();
    return record;
}

// A NULL-terminated list with room for `count` entries; null for none.
template <class T>
T** newList(int count) {
    if (count < 1) return nullptr;
    // The extra zeroed slot is the terminator: a count of 3 allocates 4 pointers. Slots that the
    // caller never fills also stay null.
    T** list = static_cast<T**>(calloc(count + 1, sizeof(T*)));
    if (list == nullptr) OutOfMemory();
    return list;
}

// Frees every entry's contents and the entry, then the list; a slot a
// listing has freed and nulled already is passed over.
template <class T>
void freeList(T**& list, int& count, void (*freeContents)(T*)) {
    for (int i = 0; list != nullptr && i < count; i++) {
        if (list[i] == nullptr) continue;
        freeContents(list[i]);
        free(list[i]);
        list[i] = nullptr;
    }
    // List and count are references to the record's own fields. Resetting both makes a second call
    // on the same record do nothing.
    free(list);
    list = nullptr;
    count = 0;
}

void freeText(char*& text) {
    free(text);
    text = nullptr;
}

// "name(value)" of each requirement once, joined with blanks.
template <class Value>
char* resourceText(const ResourceReqList& reqs, Value value) {
    std::vector<std::string> seen;
    std::string out;
    for (QvResourceReq* r : reqs.entries()) {
        // Duplicates are judged on the whole text, not the name alone. Two entries "cpus(2)"
        // appear once, while "cpus(2)" and "cpus(4)" both appear, in the order first met. With no
        // entries the result is a copy of the empty text.
        std::string one = std::string(r->name().c_str()) + "(" + value(r) + ")";
        bool met = false;
        for (const std::string& s : seen) met = met || s == one;
        if (met) continue;
        seen.push_back(one);
        if (!out.empty()) out += " ";
        out += one;
    }
    return copyText(out.c_str());
}

std::string decimal(long long n) { return std::to_string(n); }

// Folds the step's separate settings into one bit mask. A mode or checkpoint value outside the
// listed cases adds no bit, whereas exactly one of the two restart bits is chosen on every call.
int stepFlags(Step* step, StepVars* vars, int jobType, int restart) {
    int flags = 0;
    if (jobType == Job::BATCH) flags |= QVQS_BATCH;
    if (jobType == Job::INTERACTIVE) flags |= QVQS_INTERACTIVE;
    switch (step->parallelMode()) {
    case Step::SERIAL: flags |= QVQS_SERIAL; break;
    case Step::PARALLEL: flags |= QVQS_PARALLEL; break;
    case Step::PVM: flags |= QVQS_PVM; break;
    default: break;
    }
    int bits = step->flags();
    if (bits & Step::FLAG_USER_HOLD) flags |= QVQS_USER_HOLD;
    // Three kinds of hold count as a system hold. A move-job hold therefore sets two bits,
    // QVQS_SYSTEM_HOLD here and its own bit on the next line, while a modify hold shows only as a
    // system hold.
    if (bits & (Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_MODIFY_HOLD)) flags |= QVQS_SYSTEM_HOLD;
    if (bits & Step::FLAG_MOVE_JOB_HOLD) flags |= QVQS_MOVE_JOB_HOLD;
    switch (vars->checkpoint()) {
    case CHECKPOINT_YES: flags |= QVQS_CHECKPOINT_YES; break;
    case CHECKPOINT_INTERVAL: flags |= QVQS_CHECKPOINT_INTERVAL; break;
    case CHECKPOINT_NO: flags |= QVQS_CHECKPOINT_NO; break;
    default: break;
    }
    if (step->ckptInProgress()) flags |= QVQS_CHECKPOINTING;
    flags |= restart ? QVQS_RESTART : QVQS_NO_RESTART;
    const int SHARING[] = {QVQS_SHARED, QVQS_SHARED_STEP, QVQS_NOT_SHARED_STEP, QVQS_NOT_SHARED,
                           QVQS_SLICE_NOT_SHARED};
    int sharing = step->sharingType();
    // The sharing type indexes the table directly, so the table's order must follow the type's
    // numbering: 0 gives QVQS_SHARED and 3 gives QVQS_NOT_SHARED. The range test keeps other
    // values from reading outside the table; they add no bit.
    if (sharing >= 0 && sharing <= 4) flags |= SHARING[sharing];
    // Stage-in wins if both flags are set, so at most one of the two staging bits comes out.
    if (vars->flags() & StepVars::STEPVARS_FLAG_STAGE_IN_STEP)
        flags |= QVQS_STAGE_IN_STEP;
    else if (vars->flags() & StepVars::STEPVARS_FLAG_STAGE_OUT_STEP)
        flags |= QVQS_STAGE_OUT_STEP;
    return flags;
}

// The unlimited indicator has three outcomes: 0 means nothing was specified, 1 means unlimited,
// and anything else means the number counts. An indicator of 2 with a value of 8 gives "8".
char* blockingText(StepVars* vars) {
    if (vars->blockingUnlimited() == 0) return copyText("UNSPECIFIED");
    if (vars->blockingUnlimited() == 1) return copyText("UNLIMITED");
    return copyText(decimal(vars->blockingValue()).c_str());
}

void fillEnergy(QVQ_STEP* r, Step* step) {
    // Reads r->flags, so the caller must have stored the result of stepFlags first. Steps without
    // the QVQS_NOT_SHARED bit keep zeroed energy fields and a null policy tag.
    if (!step->isEnergyOn() || !(r->flags & QVQS_NOT_SHARED)) return;
    r->energy_on = 1;
    r->power_policy_tag = copyText(step->powerPolicyTag());
    r->power_cpu_freq = step->powerCPUFreq();
    r->perf_degradation = step->perfDegradation();
    r->energy_sav_pct = step->energySavedPct();
    // A step on its first run keeps both estimates at 0.
    if (step->isFirstTimeRun()) return;
    r->estimated_time = step->estimatedTime();
    r->estimated_power = step->estimatedTime() * step->estimatedPower();
}

void fillResourceSet(QVQ_STEP* r, Step* step) {
    const RSetReq& rset = step->rsetReq();
    // A user-defined resource set is shown by its own name, any other kind by the word for its
    // type.
    r->rset = rset.rsetType() == RSetReq::RSET_USER_DEFINED ? copyText(rset.name())
                                                             : copyText(enum_to_string(rset.rsetType()));
    // The cast is there because the options are fetched from a const object as a non-const
    // reference; the loop only reads them.
    Vector<int>& options = const_cast<RSetReq&>(rset).mcmAffinityOptions();
    string joined;
    for (int i = 0; i < options.size(); i++) {
        if (i > 0) joined += " ";
        joined += mcmAffinityText(options[i]);
    }
    r->mcm_affinity_options = copyText(joined);
    r->task_affinity = copyText(pcoreReqText(rset.pcoreReq()));
    r->cpus_per_core = rset.pcoreReq().cpusPerCore();
    r->parallel_threads = rset.pcoreReq().parallelThreads();
}

}  // namespace

// Copies a job and, through Create_QVQ_STEP, everything below it. The caller owns the result and
// gives it back with Free_QVQ_JOB followed by free on the record.
QVQ_JOB* Create_QVQ_JOB(Job* job, int medium) {
    QVQ_JOB* r = newRecord<QVQ_JOB>();
    // The record keeps a plain pointer to the job in job_obj, and this reference keeps the job
    // alive for it. Free_QVQ_JOB releases it.
    job->get_ref(JOB_LABEL);
    r->version = 10;
    r->number = job->number();
    r->name = copyText(job->name());
    r->schedd_host = copyText(job->host());
    r->submit_host = copyText(job->submitHost());
    r->q_date = job->submitTime();
    r->completion_date = job->completionDate();
    // Without a credential the user and group names stay null and both ids stay 0, so a reader
    // must test the names before trusting an id of 0.
    if (Credential* c = job->credential()) {
        r->uname = copyText(c->userName());
        r->uid = c->uid();
        r->gname = copyText(c->groupName());
        r->gid = c->gid();
    }
    r->api_port = job->apiPort();
    // Must be set before the step loop, as must number: Create_QVQ_STEP reads both from its parent
    // record.
    r->job_obj = job;
    r->job_queue_key = job->jobqueue_key;
    r->scheduler_id = copyText(job->schedulerId());
    r->step_count = job->steps()->size();
    r->step = newList<QVQ_STEP>(r->step_count);
    // Serial is only the starting value. The first parallel or PVM step settles the job's type and
    // later steps cannot change it: serial, PVM, parallel gives QVQJ_PVM.
    r->job_type = QVQJ_SERIAL;
    bool typed = false;
    JobStepList::cursor_t cursor = nullptr;
    int i = 0;
    // The index test keeps the loop within the allocated slots and leaves the terminator alone,
    // even if the walk should yield more steps than size() reported.
    for (Step* s = job->steps()->next(cursor); s != nullptr && i < r->step_count; s = job->steps()->next(cursor)) {
        QVQ_STEP* step = Create_QVQ_STEP(s, r, medium);
        r->step[i++] = step;
        if (!typed && (step->step_mode == Step::PARALLEL || step->step_mode == Step::PVM)) {
            r->job_type = step->step_mode == Step::PARALLEL ? QVQJ_PARALLEL : QVQJ_PVM;
            typed = true;
        }
    }
    return r;
}

// Copies one step. The parent must already hold its number and job_obj. Some later fields are
// derived from earlier ones in the same record, so the order of the blocks matters.
QVQ_STEP* Create_QVQ_STEP(Step* step, QVQ_JOB* parent, int medium) {
    QVQ_STEP* r = newRecord<QVQ_STEP>();
    // The record comes from calloc, so these two string members are only zero bytes. They must be
    // constructed in place before psid is assigned further down and before Free_QVQ_STEP runs
    // their destructors.
    new (&r->psid) string();
    new (&r->preemptionlog) string();
    // Keeps the step alive for step_obj and for the borrowed preempt_wait_list; Free_QVQ_STEP
    // releases it.
    step->get_ref(STEP_LABEL);
    Job* job = parent->job_obj;
    StepVars* vars = step->stepVars();
    int varFlags = vars->flags();

    r->id.cluster = parent->number;
    r->id.proc = step->number();
    const char* jobId = job->id().c_str();
    // The host part is the job id up to its last dot: "alpha.beta.37" gives "alpha.beta". An id
    // without a dot is taken whole.
    const char* lastDot = strrchr(jobId, '.');
    r->id.from_host = copyText(lastDot != nullptr ? string(jobId, (int)(lastDot - jobId)) : job->id());
    r->name = copyText(step->name());
    r->step_mode = step->parallelMode();
    r->mpich_job = (varFlags & StepVars::STEPVARS_FLAG_MPICHJOB) ? 1 : 0;
    r->step_type = job->step_type;
    r->dispatch_time = step->dispatchTime();
    r->eligible_time = step->eligibilityTime();
    r->start_time = step->startTime();
    // The step is held until its requested start date.
    r->hold_until = vars->startDate();
    r->completion_date = step->completionDate();
    r->completion_code = step->returnCode();
    r->status = step->state();
    r->restart = (varFlags & StepVars::STEPVARS_FLAG_RESTART) ? 1 : 0;
    // step_type and restart are passed from the record, so both must be filled in before this
    // call.
    r->flags = stepFlags(step, vars, r->step_type, r->restart);

    MachineStatusSet& machines = step->machineStatus();
    // The count is stored even when medium suppresses the list, so a positive machine_count can go
    // with a null machine pointer. The same holds for node_count and node below.
    r->machine_count = machines.size();
    if (!medium) {
        r->machine = newList<QVQ_MACH>(r->machine_count);
        MachineStatusSet::cursor_t c = nullptr;
        int i = 0;
        // With null for step and node, these machine records carry just a name; status and CPU
        // entries are filled only for the machines under a node.
        for (QvMachine* m = machines.next(c); m != nullptr && i < r->machine_count; m = machines.next(c))
            r->machine[i++] = Create_QVQ_MACH(m, nullptr, nullptr);
    }

    r->tracker = copyText(vars->trackerProgram());
    r->tracker_args = copyText(vars->trackerArgument());
    r->start_count = step->dispatchCount();
    r->umask = copyText(vars->umask());
    r->sharing = step->sharingType();
    r->dependency = copyText(step->dependency());
    r->dstgDependency = copyText(vars->dstgDependency());
    r->task_geometry = copyText(step->taskGeometry());
    r->bulkxfer = (step->flags() & Step::FLAG_BULKXFER) ? 1 : 0;

    const std::vector<AdapterReq*>& reqs = step->adapterReqs();
    r->adapter_req_count = (int)reqs.size();
    r->adapter_req = newList<QVQ_ADAPTER_REQ>(r->adapter_req_count);
    for (int i = 0; i < r->adapter_req_count; i++) r->adapter_req[i] = Create_QVQ_ADAPTER_REQ(reqs[i]);

    r->account = copyText(vars->accountNo());
    r->blocking = blockingText(vars);
    r->limits = Create_QVQ_LIMITS(vars);
    r->checkpoint = vars->checkpoint();
    r->jobclass = copyText(vars->jobClass());
    r->comment = copyText(vars->comment());
    // The environment is a single block of text, which Free_QVQ_STEP releases with one free like
    // the other texts.
    r->env = VectorStringToChar3(&vars->environment());
    r->err = copyText(vars->error());
    // A negative image size is reported as 0.
    r->image_size = vars->imageSize() < 0 ? 0 : vars->imageSize();
    r->iwd = copyText(vars->initialDir());
    r->parallel_path = copyText(vars->parallelPath());
    r->shell = copyText(vars->shell());
    r->group_name = copyText(vars->group());
    r->hold = vars->holdType();
    r->in = copyText(vars->input());
    r->out = copyText(vars->output());
    r->notification = vars->notification();
    r->notify_user = copyText(vars->notifyUser());
    // Same source as hold_until above, so the two fields hold equal values.
    r->start_date = vars->startDate();
    r->switch_table = Create_QVQ_SWITCH(step);

    ContextList<Node>& nodes = step->nodes();
    r->node_count = nodes.size();
    if (!medium) {
        r->node = newList<QVQ_NODE>(r->node_count);
        ContextList<Node>::cursor_t c = nullptr;
        int i = 0;
        // The step goes along with the parent record because the machines under a node look up
        // their status in it.
        for (Node* n = nodes.next(c); n != nullptr && i < r->node_count; n = nodes.next(c))
            r->node[i++] = Create_QVQ_NODE(n, r, step);
    }
    r->p_job = parent;
    r->step_obj = step;

    r->restart_on_same_nodes = (varFlags & StepVars::STEPVARS_FLAG_RESTART_ON_SAME_NODES) ? 1 : 0;
    r->restart_from_checkpoint = (varFlags & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT) ? 1 : 0;
    r->ckpt_dir = copyText(vars->ckptDir());
    size_t dirLength = strlen(r->ckpt_dir);
    // Drops one trailing slash, so "/ckpt/" becomes "/ckpt". The length test keeps the root
    // directory "/" from turning into an empty text, and keeps an empty one from being indexed at
    // -1.
    if (dirLength > 1 && r->ckpt_dir[dirLength - 1] == '/') r->ckpt_dir[dirLength - 1] = '\0';
    r->ckpt_file = copyText(vars->ckptFile());
    r->ckpt_execute_dir = copyText(vars->ckptExecuteDir());
    r->large_page = vars->largePage();
    r->preemptable = step->preemptable();
    // Points at the step's own list instead of copying it. It is valid only while the step's
    // reference is held and must not be freed through the record.
    r->preempt_wait_list = &step->preemptWaitList();
    r->preempt_wait_count = r->preempt_wait_list->size();
    fillResourceSet(r, step);
    r->psid = step->preemptionSystemId();
    r->coschedule = (varFlags & StepVars::STEPVARS_FLAG_COSCHEDULE) ? 1 : 0;
    r->smt_required = step->smtRequired();
    r->stasisnet_job = (varFlags & StepVars::STEPVARS_FLAG_STASISNET_JOB) ? 1 : 0;
    // An id that atoi32x reports as failed is stored as -1, overwriting whatever the call may have
    // left in the field.
    if (atoi32x(step->stasisnetJobId().c_str(), &r->stasisnet_jobID) != 0) r->stasisnet_jobID = -1;
    r->fan_out = step->fanOut();
    r->cluster_option = copyText(vars->clusterOption());
    r->trace = step->jobTrace();
    r->topology_group = copyText(step->topologyGroup());
    r->topology_require = copyText(step->topologyRequirement());
    Vector<int>& islands = step->islandCounts();
    // A single count fills both entries: {4} gives 4 and 4, {2, 6} gives 2 and 6. With no counts
    // both stay 0, and entries beyond the second are ignored.
    if (islands.size() > 0) {
        r->island_count[0] = islands[0];
        r->island_count[1] = islands.size() > 1 ? islands[1] : islands[0];
    }
    // Has to come after r->flags is set, since the sharing bit decides whether the energy fields
    // are filled at all.
    fillEnergy(r, step);
    return r;
}

// Copies a node with its machines and tasks. p_step and node_obj are plain pointers without a
// reference of their own; the node is reached through the step, whose reference the step record
// holds.
QVQ_NODE* Create_QVQ_NODE(Node* node, QVQ_STEP* parent, Step* step) {
    if (node == nullptr) return nullptr;
    QVQ_NODE* r = newRecord<QVQ_NODE>();
    r->name = copyText(node->name());
    r->min_instances = node->minInstances();
    r->max_instances = node->maxInstances();
    r->requirements = copyText(node->requirements());
    r->preferences = copyText(node->preferences());
    MachineUsageSet& usages = node->machineUsages();
    r->machine_count = usages.size();
    r->machine = newList<QVQ_MACH>(r->machine_count);
    MachineUsageSet::cursor_t c = nullptr;
    int i = 0;
    // Passing both step and node here makes Create_QVQ_MACH add the status and the CPU usage.
    for (QvMachine* m = usages.next(c); m != nullptr && i < r->machine_count; m = usages.next(c))
        r->machine[i++] = Create_QVQ_MACH(m, step, node);
    ContextList<Task>& tasks = node->tasks();
    r->task_count = tasks.size();
    r->task = newList<QVQ_TASK>(r->task_count);
    ContextList<Task>::cursor_t t = nullptr;
    i = 0;
    for (Task* task = tasks.next(t); task != nullptr && i < r->task_count; task = tasks.next(t))
        r->task[i++] = Create_QVQ_TASK(task, r);
    r->p_step = parent;
    r->node_obj = node;
    // Amounts for a node are plain decimals, even for memory; the task version below abbreviates
    // memory amounts.
    r->consumable_res_req = resourceText(node->resourceReqs(), [](QvResourceReq* q) { return decimal(q->amount()); });
    return r;
}

QVQ_TASK* Create_QVQ_TASK(Task* task, QVQ_NODE* parent) {
    if (task == nullptr) return nullptr;
    QVQ_TASK* r = newRecord<QVQ_TASK>();
    r->name = copyText(task->name());
    r->parallel_type = task->taskType();
    // A task without variables keeps null executable, argument and path texts and a size of 0.
    if (TaskVars* vars = task->taskVars()) {
        r->executable = copyText(vars->executable());
        r->exec_args = copyText(vars->execArgs());
        const char* exe = vars->executable().c_str();
        // Splits at the last slash: "/opt/bin/run" gives base "run" and path "/opt/bin". Both
        // "run" and "/run" give base "run" with an empty path.
        const char* slash = strrchr(exe, '/');
        r->exec_base = copyText(slash != nullptr ? slash + 1 : exe);
        r->exec_path = copyText(slash != nullptr ? string(exe, (int)(slash - exe)) : string(""));
        r->exec_size = vars->execSize();
    }
    // Memory resources are shown in abbreviated byte form, all others as a plain number.
    // Duplicates are compared after this formatting, so two amounts that abbreviate to the same
    // text are listed once.
    r->consumable_res_req = resourceText(task->resourceReqs(), [](QvResourceReq* q) {
        return isMemoryResource(q->name()) ? std::string(AbbreviatedByteFormat3(q->amount()).c_str())
                                           : decimal(q->amount());
    });
    ContextList<TaskInstance>& instances = task->instances();
    r->task_inst_count = instances.size();
    r->task_inst = newList<QVQ_TASK_INST>(r->task_inst_count);
    ContextList<TaskInstance>::cursor_t c = nullptr;
    int i = 0;
    for (TaskInstance* ti = instances.next(c); ti != nullptr && i < r->task_inst_count; ti = instances.next(c))
        r->task_inst[i++] = Create_QVQ_TASK_INST(ti, r);
    r->p_node = parent;
    r->task_obj = task;
    return r;
}

QVQ_TASK_INST* Create_QVQ_TASK_INST(TaskInstance* instance, QVQ_TASK* parent) {
    if (instance == nullptr) return nullptr;
    QVQ_TASK_INST* r = newRecord<QVQ_TASK_INST>();
    r->id = instance->id();
    r->state_name = copyText(instance->stateName());
    // The machine record of an instance carries a name and nothing else. An instance without a
    // machine name keeps a null pointer, so readers must test it.
    if (instance->machineName().length() > 0) {
        r->machine = newRecord<QVQ_MACH>();
        r->machine->name = copyText(instance->machineName());
    }
    // An instance gets exactly one CPU entry, even when it has no usage; the text then comes from
    // a default-constructed CpuUsage.
    r->task_cpu_count = 1;
    r->task_cpu = newList<QVQ_TASK_CPU>(1);
    CpuUsage copy;
    // Only the CPU array is carried over, so everything else in the usage keeps its default when
    // the text is made. The local copy may go out of scope afterwards, as Create_QVQ_TASK_CPU
    // keeps only the text.
    if (CpuUsage* usage = instance->cpuUsage()) copy.cpuBArray() = usage->cpuBArray();
    r->task_cpu[0] = Create_QVQ_TASK_CPU(&copy);
    r->p_task = parent;
    return r;
}

// Serves two callers: a step's own list passes null for step and node and gets the name alone,
// while a node's list passes both and gets status, CPU usage and perhaps a virtual address.
QVQ_MACH* Create_QVQ_MACH(QvMachine* machine, Step* step, Node* node) {
    if (machine == nullptr) return nullptr;
    QVQ_MACH* r = newRecord<QVQ_MACH>();
    r->name = copyText(machine->getName());
    if (step != nullptr) {
        MachineStatusSet::cursor_t c = nullptr;
        Status* status = step->machineStatus().attribute(*machine, c);
        // A machine with no entry in the step's status set is reported as "IDLE".
        r->status = copyText(status != nullptr ? status->stateName() : "IDLE");
    }
    if (node != nullptr) {
        MachineUsageSet::cursor_t c = nullptr;
        // CPU entries exist only if the node has a usage for this machine; otherwise the count
        // stays 0 and the list null.
        if (NodeMachineUsage* usage = node->machineUsages().attribute(*machine, c)) {
            const std::vector<CpuUsage*>& cpus = usage->cpuUsages();
            r->task_cpu_count = (int)cpus.size();
            r->task_cpu = newList<QVQ_TASK_CPU>(r->task_cpu_count);
            for (int i = 0; i < r->task_cpu_count; i++) r->task_cpu[i] = Create_QVQ_TASK_CPU(cpus[i]);
            // The address is copied only for steps with the STASISNET_JOB flag; for others
            // virtual_addr stays null.
            if (step != nullptr && (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB))
                r->virtual_addr = copyText(usage->virtualIp());
        }
    }
    return r;
}

QVQ_TASK_CPU* Create_QVQ_TASK_CPU(CpuUsage* usage) {
    if (usage == nullptr) return nullptr;
    QVQ_TASK_CPU* r = newRecord<QVQ_TASK_CPU>();
    // The usage object's own string conversion supplies the text, and no pointer to the object is
    // kept.
    r->cpu_usage_string = copyText(string(*usage));
    return r;
}

QVQ_ADAPTER_REQ* Create_QVQ_ADAPTER_REQ(AdapterReq* req) {
    if (req == nullptr) return nullptr;
    QVQ_ADAPTER_REQ* r = newRecord<QVQ_ADAPTER_REQ>();
    r->name = copyText(req->name());
    r->comm = copyText(req->protocol());
    r->subsystem = req->subsystem();
    r->sharing = req->sharing();
    r->comm_level = req->commLevel();
    r->instances = req->instances();
    r->rcxtblocks = req->rcxtBlocks();
    // A borrowed pointer with no reference taken. It relies on the step that owns the request
    // staying alive, and Free_QVQ_ADAPTER_REQ merely clears it.
    r->req = req;
    return r;
}

QVQ_LIMITS* Create_QVQ_LIMITS(StepVars* vars) {
    if (vars == nullptr) return nullptr;
    QVQ_LIMITS* r = newRecord<QVQ_LIMITS>();
    // Stores the hard limit unchanged and passes the soft one through AdjustSoftLimit64 together
    // with the hard one. The two outputs have the same type, so swapping them in a call would go
    // unnoticed by the compiler: hard comes first.
    auto pair = [vars](StepVars::limit_t which, long long& hard, long long& soft) {
        const QvLimit& l = vars->limit(which);
        hard = l.hard;
        soft = AdjustSoftLimit64(l.hard, l.soft);
    };
    pair(StepVars::CPU_LIMIT, r->cpu_hard_limit, r->cpu_soft_limit);
    pair(StepVars::DATA_LIMIT, r->data_hard_limit, r->data_soft_limit);
    pair(StepVars::AS_LIMIT, r->as_hard_limit, r->as_soft_limit);
    pair(StepVars::NPROC_LIMIT, r->nproc_hard_limit, r->nproc_soft_limit);
    pair(StepVars::MEMLOCK_LIMIT, r->memlock_hard_limit, r->memlock_soft_limit);
    pair(StepVars::LOCKS_LIMIT, r->locks_hard_limit, r->locks_soft_limit);
    pair(StepVars::NOFILE_LIMIT, r->nofile_hard_limit, r->nofile_soft_limit);
    pair(StepVars::CORE_LIMIT, r->core_hard_limit, r->core_soft_limit);
    pair(StepVars::FILE_LIMIT, r->file_hard_limit, r->file_soft_limit);
    pair(StepVars::RSS_LIMIT, r->rss_hard_limit, r->rss_soft_limit);
    pair(StepVars::STACK_LIMIT, r->stack_hard_limit, r->stack_soft_limit);
    pair(StepVars::TASK_CPU_LIMIT, r->hard_cpu_step_limit, r->soft_cpu_step_limit);
    const QvLimit& wall = vars->wallClockLimit();
    r->hard_wall_clock_limit = wall.hard;
    r->soft_wall_clock_limit = AdjustSoftLimit64(wall.hard, wall.soft);
    const QvLimit& ckpt = vars->limit(StepVars::CKPT_TIME_LIMIT);
    // Checkpoint time limits are int fields, so both values are narrowed first and the 32-bit
    // adjustment is used instead of the 64-bit one.
    r->ckpt_time_hard_limit = (int)ckpt.hard;
    r->ckpt_time_soft_limit = AdjustSoftLimit32((int)ckpt.hard, (int)ckpt.soft);
    return r;
}

// No switch table is built, so switch_table is null in every step record made here and readers
// have to allow for that.
QVQ_SWITCH* Create_QVQ_SWITCH(Step*) { return nullptr; }

// Releases what the record holds but not the record, which its owner frees afterwards. Pointers
// are nulled and counts zeroed on the way, so a repeated call does no harm.
void Free_QVQ_JOB(QVQ_JOB* r) {
    if (r == nullptr) return;
    freeText(r->name);
    freeText(r->schedd_host);
    freeText(r->submit_host);
    freeText(r->uname);
    freeText(r->gname);
    freeText(r->dce_principal);
    freeText(r->scheduler_id);
    freeList(r->step, r->step_count, Free_QVQ_STEP);
    // Released last, so the job is still held while its step records are taken down and give up
    // their own references.
    if (r->job_obj != nullptr) r->job_obj->rel_ref("void Free_QVQ_JOB(QVQ_JOB*)");
    r->job_obj = nullptr;
}

void Free_QVQ_STEP(QVQ_STEP* r) {
    if (r == nullptr) return;
    // Lists the texts the record owns. A copied text newly added to Create_QVQ_STEP must be
    // entered here too, or it leaks. Fields that were never set are null, and free accepts that.
    char** texts[] = {&r->id.from_host, &r->name, &r->tracker, &r->tracker_args, &r->umask, &r->dependency,
                      &r->dstgDependency, &r->task_geometry, &r->account, &r->blocking, &r->jobclass, &r->comment,
                      &r->env, &r->err, &r->iwd, &r->parallel_path, &r->shell, &r->group_name, &r->in, &r->out,
                      &r->notify_user, &r->ckpt_dir, &r->ckpt_file, &r->ckpt_execute_dir, &r->rset,
                      &r->mcm_affinity_options, &r->task_affinity, &r->recurring, &r->soft, &r->cluster_option,
                      &r->topology_group, &r->topology_require, &r->power_policy_tag};
    for (char** text : texts) freeText(*text);
    freeList(r->machine, r->machine_count, Free_QVQ_MACH);
    freeList(r->adapter_req, r->adapter_req_count, Free_QVQ_ADAPTER_REQ);
    freeList(r->node, r->node_count, Free_QVQ_NODE);
    // Create_QVQ_LIMITS stores numbers only, so the limits need no contents freed before the block
    // itself.
    free(r->limits);
    r->limits = nullptr;
    // Create_QVQ_STEP leaves usage null; both this call and the free after it accept null, and a
    // usage attached later is released too.
    Free_QVQ_USAGE(r->usage);
    free(r->usage);
    r->usage = nullptr;
    Free_QVQ_SWITCH(r->switch_table);
    free(r->switch_table);
    r->switch_table = nullptr;
    // Free does not run destructors, so the strings' contents are released by hand. Fresh empty
    // strings are then constructed in place, so that another call on this record finds live
    // objects to destroy.
    r->psid.~string();
    r->preemptionlog.~string();
    new (&r->psid) string();
    new (&r->preemptionlog) string();
    // The list belongs to the step, so it is only forgotten, and this happens before the step's
    // reference is given up.
    r->preempt_wait_list = nullptr;
    r->preempt_wait_count = 0;
    if (r->step_obj != nullptr) r->step_obj->rel_ref("void Free_QVQ_STEP(QVQ_STEP*)");
    r->step_obj = nullptr;
}

// Frees the node's texts, machines and tasks. The parent and source pointers are left alone, since
// the record never owned them.
void Free_QVQ_NODE(QVQ_NODE* r) {
    if (r == nullptr) return;
    for (char** text : {&r->name, &r->requirements, &r->preferences, &r->mx_node_fail_machs_msgs,
                        &r->mx_node_pass_machs_msgs, &r->consumable_res_req})
        freeText(*text);
    freeList(r->machine, r->machine_count, Free_QVQ_MACH);
    freeList(r->task, r->task_count, Free_QVQ_TASK);
}

void Free_QVQ_TASK(QVQ_TASK* r) {
    if (r == nullptr) return;
    for (char** text : {&r->name, &r->executable, &r->exec_args, &r->exec_base, &r->exec_path, &r->consumable_res_req})
        freeText(*text);
    // The instances go through freeList, which calls Free_QVQ_TASK_INST on each one and then frees
    // the record.
    freeList(r->task_inst, r->task_inst_count, Free_QVQ_TASK_INST);
}

void Free_QVQ_TASK_INST(QVQ_TASK_INST* r) {
    if (r == nullptr) return;
    freeText(r->state_name);
    // The machine is a single record and not a list, so its contents and then the record are freed
    // here by hand. Both calls accept the null of an instance without a machine name.
    Free_QVQ_MACH(r->machine);
    free(r->machine);
    r->machine = nullptr;
    freeList(r->task_cpu, r->task_cpu_count, Free_QVQ_TASK_CPU);
}

// Handles the machine records of steps, nodes and task instances alike: the fields that a given
// kind leaves unset are null or 0 and are passed over.
void Free_QVQ_MACH(QVQ_MACH* r) {
    if (r == nullptr) return;
    freeText(r->name);
    freeText(r->virtual_addr);
    freeText(r->status);
    freeList(r->task_cpu, r->task_cpu_count, Free_QVQ_TASK_CPU);
}

void Free_QVQ_TASK_CPU(QVQ_TASK_CPU* r) {
    if (r == nullptr) return;
    freeText(r->cpu_usage_string);
}

void Free_QVQ_ADAPTER_REQ(QVQ_ADAPTER_REQ* r) {
    if (r == nullptr) return;
    freeText(r->name);
    freeText(r->comm);
    r->req = nullptr;
}

void Free_QVQ_USAGE(QVQ_USAGE* r) {
    if (r == nullptr) return;
    freeText(r->running_host);
}

// Has nothing to release, as Create_QVQ_SWITCH builds no record; Free_QVQ_STEP calls it before
// freeing the pointer, as it does for usage.
void Free_QVQ_SWITCH(QVQ_SWITCH*) {}
