/*
 * Keeps the daemon's working record of one job step: where it runs and in what state, its open
 * transactions, its usage and its proxy process. The machine array built from the step's status
 * set turns an index into a machine and its status, and a state change then sets that status and
 * files or unfiles the step in the machine's queue. References keep the record alive while a queue
 * or a caller uses it. Transactions, cached failure usage and usage totals each have their own
 * lock. The step's lock is left to the callers of most methods, but startProxy takes it itself.
 */
#include "ScheddStep.h"

#include <signal.h>

#include <vector>

#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/OutboundTransAction.h"
#include "job/Credential.h"
#include "job/DispatchUsage.h"
#include "job/GetDceProcess.h"
#include "job/MachineUsage.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "thread/LockRecord.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {

// The machine states that file a step on the machine, and those that are
// set without filing; any value above STATE_RESUME_PENDING is ignored.
const unsigned FILED_STATES = 0x1c45d6;
// Bit n stands for state code n, so 0x2801 covers codes 0, 11 and 13. The two masks share no bit.
// A code in neither one is ignored by enqueueStep, so a new state has to be added to the right
// mask.
const unsigned SET_STATES = 0x2801;

// The format must hold exactly one %s, which takes the given text.
string lockName(const char* format, const string& id) {
    string name;
    name.sprintf(format, id.c_str());
    return name;
}

}  // namespace

ScheddStep::ScheddStep(WmStep* s, ScheddJob* job)
    : step(s),
      schedd_job(job),
      _failureRollupCacheLock(1, 0),
      _usageLock(1, 0),
      activeTrans_lock(1, 0) {
    // A copy of the id, so log lines can name the step without going back to it.
    ssid = step->id();
    if (step->machineStatus().size() > 0) {
        createMachineList();
        // Runs each status through enqueueStep with the state it already has. The state stays the
        // same, but a step that is active on a machine gets its queue entry back.
        for (int i = 0; i < machine_count; i++) {
            Status* status = statusOf(machine_list[i]);
            if (status != nullptr) enqueueStep(i, status->state());
        }
    }
}

// Runs when the last reference goes. A queue entry holds a reference, so the step is no longer
// filed on any machine by now.
ScheddStep::~ScheddStep() {
    if (schedd_job != nullptr) schedd_job->rel_jobRef("virtual ScheddStep::~ScheddStep()");
    delete[] completion_record;
    delete[] mach_flags;
    delete[] machine_list;
    // The signal goes out before proxy(nullptr) drops the reference, since the process object may
    // not outlive that release.
    if (_proxy != nullptr) _proxy->kill(SIGTERM);
    proxy(nullptr);
    delete taskVars;
    for (rollupEntry* entry : failureRollupCache) delete entry;
    // The transactions belong to their queues.
    while (activeTransActions.size() > 0) activeTransActions.delete_first();
}

int ScheddStep::get_stepRef(const char* label) {
    int count = get_ref(label);
    dprintfx(D_REFCOUNT, "%s: Step %s stepRef count incremented to %d.\n", label, ssid.c_str(),
             count);
    return count;
}

// Logs before releasing, because rel_ref may delete this record and ssid with it. The count shown
// is therefore worked out in advance as the present one less 1.
int ScheddStep::rel_stepRef(const char* label) {
    int remaining = display_ref() - 1;
    dprintfx(D_REFCOUNT, "%s: Step %s stepRef count decremented to %d.\n", label, ssid.c_str(),
             remaining);
    if (remaining == 0)
        dprintfx(D_ALWAYS, "%s: Step %s stepRef count decremented to 0. ScheddStep deleted.\n",
                 label, ssid.c_str());
    return rel_ref(label);
}

// Without a step there is no lock to take: the call is logged and returns. UnLock does the same,
// so a Lock and UnLock pair still matches.
void ScheddStep::Lock(const char* caller) {
    if (step == nullptr) {
        dprintfx(D_LOCK, "%s: Attempt to lock null Step exclusive at line %d\n", caller, __LINE__);
        return;
    }
    step->lockStep(caller, __LINE__);
}

void ScheddStep::ShareLock(const char* caller) {
    if (step == nullptr) {
        dprintfx(D_LOCK, "%s: Attempt to lock null Step shared at line %d\n", caller, __LINE__);
        return;
    }
    step->shareLockStep(caller, __LINE__);
}

void ScheddStep::UnLock(const char* caller) {
    if (step == nullptr) {
        dprintfx(D_LOCK, "%s: Attempt to release lock on null Step at line %d\n", caller, __LINE__);
        return;
    }
    step->unlockStep(caller, __LINE__);
}

// Null means that either no machine was given or the step has no status for it. Callers must check
// before using the result.
Status* ScheddStep::statusOf(QvMachine* m) {
    if (m == nullptr) return nullptr;
    MachineStatusSet::cursor_t cursor = nullptr;
    return step->machineStatus().attribute(*m, cursor);
}

// A negative index, one past the end, and any index before the list is built (count 0) all give
// null.
QvMachine* ScheddStep::machineAt(int i) const {
    return i >= 0 && i < machine_count ? machine_list[i] : nullptr;
}

const char* ScheddStep::machineNameAt(int i) const {
    QvMachine* m = machineAt(i);
    return m != nullptr ? m->getName().c_str() : "";
}

// Builds the three arrays anew with one slot for each machine, in the order of the status set.
// That order gives the machine indexes their meaning, so indexes from before a rebuild must not be
// used after it.
void ScheddStep::createMachineList() {
    reject_mach = -1;
    MachineStatusSet& machines = step->machineStatus();
    int n = machines.size();
    delete[] mach_flags;
    delete[] completion_record;
    delete[] machine_list;
    // The empty parentheses set every slot to zero or null, so a slot the loop below does not
    // reach reads as null and not as garbage.
    mach_flags = new int[n]();
    completion_record = new Status*[n]();
    machine_list = new QvMachine*[n]();
    machine_count = n;
    MachineStatusSet::cursor_t cursor = nullptr;
    int i = 0;
    // The test on i keeps the writes within the n slots just allocated, even if the walk gives
    // more machines than size() reported.
    for (QvMachine* m = machines.next(cursor); m != nullptr && i < n; m = machines.next(cursor)) {
        machine_list[i++] = m;
        dprintfx(D_MACHINE | D_TREEDUMP, "createMachineList: Step %s on %s.\n", ssid.c_str(),
                 m->getName().c_str());
        m->get_addr_info();
    }
}

bool ScheddStep::interactive() const {
    return step->job() != nullptr && step->job()->step_type == Job::INTERACTIVE;
}

// Null when no instance qualifies. The search ends at the first match, so if that machine is
// unknown or not a QvMachine the result is null too, and later instances are not tried.
QvMachine* ScheddStep::getPrimaryMachine() {
    // An interactive job's primary task is task 0; any other job's the
    // first instance of its master task.
    bool interactive = this->interactive();
    ContextList<Node>& nodes = step->nodes();
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = nodes.next(nc); node != nullptr; node = nodes.next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            if (!interactive && task->taskType() != Task::MASTER) continue;
            ContextList<TaskInstance>::cursor_t ic = nullptr;
            for (TaskInstance* ti = task->instances().next(ic); ti != nullptr;
                 ti = task->instances().next(ic)) {
                if (interactive && ti->id() != 0) continue;
                return dynamic_cast<QvMachine*>(Machine::get_machine(ti->machineName().c_str()));
            }
        }
    }
    return nullptr;
}

// Returns the status after the call, which tells a caller whether the state was taken. From
// Pending, a request for Running sets and files, one for Completed only sets, and one for Migrate
// Running returns Pending.
Status::state_code ScheddStep::enqueueStep(ScheddMachine* m, Status* s, Status::state_code n) {
    // The cast turns a negative code into a large number, so one comparison rejects both ends
    // before the code is used as a shift count.
    if ((unsigned)n > Status::STATE_RESUME_PENDING) return s->state();
    unsigned bit = 1u << n;
    if (bit & FILED_STATES) {
        s->state(n);
        // With no machine the new state is still recorded, but there is no queue to file in.
        // Filing does not look for an earlier entry, so a step already there is entered twice.
        if (m != nullptr) m->enqueueStep(this);
    } else if (bit & SET_STATES) {
        s->state(n);
    }
    return s->state();
}

// Without a machine the status is left alone too. With one, the status becomes Idle even if the
// step had no entry in the queue.
void ScheddStep::dequeueStep(ScheddMachine* m, Status* s) {
    if (m == nullptr) return;
    m->dequeueStep(this);
    s->state(Status::STATE_IDLE);
}

// Because unfiling comes first, a state that enqueueStep ignores ends as Idle and not as the
// earlier state: Running requeued to Rejected returns Idle.
Status::state_code ScheddStep::requeueStep(ScheddMachine* m, Status* s, Status::state_code n) {
    dequeueStep(m, s);
    return enqueueStep(m, s, n);
}

// A bad index or a machine without a status for this step is logged and gives Uninitialized, with
// nothing changed.
Status::state_code ScheddStep::enqueueStep(int i, Status::state_code n) {
    QvMachine* m = machineAt(i);
    if (m == nullptr) {
        dprintfx(D_ALWAYS, "enqueueStep: Unable to find machine object, index(%d) for non-idle step %s.\n",
                 i, ssid.c_str());
        return Status::STATE_UNINITIALIZED;
    }
    Status* s = statusOf(m);
    if (s == nullptr) {
        dprintfx(D_ALWAYS,
                 "enqueueStep: Status requested for machine %s (index(%d) not allocated to step %s.\n",
                 m->getName().c_str(), i, ssid.c_str());
        return Status::STATE_UNINITIALIZED;
    }
    return enqueueStep(dynamic_cast<ScheddMachine*>(m), s, n);
}

void ScheddStep::dequeueStep(int i) {
    QvMachine* m = machineAt(i);
    if (m == nullptr) {
        dprintfx(D_ALWAYS, "dequeueStep: Unable to find machine object, index(%d) for step %s.\n", i,
                 ssid.c_str());
        return;
    }
    Status* s = statusOf(m);
    if (s == nullptr) {
        dprintfx(D_ALWAYS,
                 "dequeueStep: Status requested for machine %s (index(%d) not allocated to step %s.\n",
                 m->getName().c_str(), i, ssid.c_str());
        return;
    }
    dequeueStep(dynamic_cast<ScheddMachine*>(m), s);
}

// Both halves check the index for themselves, so a bad one is logged twice, once by each.
Status::state_code ScheddStep::requeueStep(int i, Status::state_code n) {
    dequeueStep(i);
    return enqueueStep(i, n);
}

void ScheddStep::enqueued(OutboundTransAction* t) {
    string name = lockName("activeTransactions lock in %s", string("ScheddStep::enqueued"));
    SEM_WRITE_LOCK(activeTrans_lock, name.c_str());
    activeTransActions.insert_last(t);
    // Taken while the lock is held, so that a dequeued on another thread cannot find the entry and
    // release a reference that does not exist yet.
    int count = t->get_ref("void ScheddStep::enqueued(OutboundTransAction*)");
    SEM_UNLOCK(activeTrans_lock, name.c_str());
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n",
             "void ScheddStep::enqueued(OutboundTransAction*)", (void*)t, count);
}

void ScheddStep::dequeued(OutboundTransAction* t) {
    const char* label = "void ScheddStep::dequeued(OutboundTransAction*)";
    string name = lockName("activeTransactions lock in %s", string("ScheddStep::dequeued"));
    SEM_WRITE_LOCK(activeTrans_lock, name.c_str());
    UiList<OutboundTransAction>::cursor_t cursor = nullptr;
    OutboundTransAction* found = activeTransActions.delete_elem(t, cursor);
    SEM_UNLOCK(activeTrans_lock, name.c_str());
    // Only a transaction found on the list carries a reference from enqueued. Releasing for a
    // stranger, or for one already purged, would take away somebody else's.
    if (found == nullptr) return;
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", label,
             (void*)t, t->display_ref() - 1);
    t->rel_ref(label);
}

// Empties the list under the lock but purges after letting it go. If a purge led back to dequeued,
// that call could take the lock and would find nothing, so each reference is released once.
void ScheddStep::purgeTransActions() {
    const char* label = "void ScheddStep::purgeTransActions()";
    string name = lockName("activeTransactions lock in %s", string("ScheddStep::purgeTransActions"));
    std::vector<OutboundTransAction*> purged;
    SEM_WRITE_LOCK(activeTrans_lock, name.c_str());
    while (activeTransActions.size() > 0) purged.push_back(activeTransActions.delete_first());
    SEM_UNLOCK(activeTrans_lock, name.c_str());
    for (OutboundTransAction* t : purged) {
        t->purge();
        dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", label,
                 (void*)t, t->display_ref() - 1);
        t->rel_ref(label);
    }
}

int ScheddStep::activeTransActionCount() {
    activeTrans_lock.p();
    int n = activeTransActions.size();
    activeTrans_lock.v();
    return n;
}

// Gives the number of the job's steps still to finish. A record without a job also gives 0, the
// same answer as for the last step.
int ScheddStep::incrementCompletedCount() {
    return schedd_job != nullptr ? schedd_job->completeOneStep() : 0;
}

// Stores copies of both usages, so the caller's objects may go away afterwards. The cache owns the
// entry until scrubRollupUsages or the destructor deletes it.
void ScheddStep::addFailureRollupEntry(QvMachine* m, Status& status, Rusage& starter, Rusage& usage) {
    rollupEntry* entry = new rollupEntry;
    entry->qvmach = m;
    entry->cachedState = status.state();
    entry->starterUsage.accumUsage(starter);
    entry->stepUsage.accumUsage(usage);
    string name = lockName("failure rollup cache lock for %s", ssid);
    SEM_WRITE_LOCK(_failureRollupCacheLock, name.c_str());
    failureRollupCache.push_back(entry);
    SEM_UNLOCK(_failureRollupCacheLock, name.c_str());
}

// The step's usage comes first here, but the starter's comes first in addFailureRollupEntry. Both
// are Rusage, so the compiler will not notice a swap.
void ScheddStep::accumulateUsage(const Rusage& usage, const Rusage& starter) {
    string totals = lockName("total usage lock for %s", ssid);
    // One hold covers both additions, so transferRollupUsages cannot copy one total with this
    // usage and the other without it.
    SEM_WRITE_LOCK(_usageLock, totals.c_str());
    step_usage_total.accumUsage(usage);
    starter_usage_total.accumUsage(starter);
    SEM_UNLOCK(_usageLock, totals.c_str());
}

void ScheddStep::transferRollupUsages() {
    const char* label = "void ScheddStep::transferRollupUsages()";
    dprintfx(D_HIERARCHICAL, "%s: Entered\n", label);
    string totals = lockName("total usage lock for %s", ssid);
    SEM_READ_LOCK(_usageLock, totals.c_str());
    step->stepRusage()->copyFrom(step_usage_total);
    step->starterRusage()->copyFrom(starter_usage_total);
    SEM_UNLOCK(_usageLock, totals.c_str());
    dprintfx(D_HIERARCHICAL, "%s: Exiting\n", label);
}

int ScheddStep::failureRollupCount() {
    _failureRollupCacheLock.p();
    int n = (int)failureRollupCache.size();
    _failureRollupCacheLock.v();
    return n;
}

// Settles every cached entry and empties the cache. An entry is added to the totals if its
// machine's status is terminated and marked for failure rollup; otherwise it is dropped, so a
// second call has nothing to add again.
void ScheddStep::scrubRollupUsages() {
    const char* label = "void ScheddStep::scrubRollupUsages()";
    if (failureRollupCache.empty()) {
        dprintfx(D_ROLLUP, "%s: Failure rollup cache has no entries.\n", label);
        return;
    }
    string cache = lockName("failure rollup cache lock for %s", ssid);
    SEM_WRITE_LOCK(_failureRollupCacheLock, cache.c_str());
    for (rollupEntry* entry : failureRollupCache) {
        if (entry == nullptr) {
            dprintfx(D_ALWAYS, "%s: Null rollup entry in failure rollup cache.\n", label);
            continue;
        }
        Status* status = statusOf(entry->qvmach);
        if (status == nullptr) {
            dprintfx(D_ALWAYS,
                     "%s: Machine status for %s could not obtained for step(%s); Cached status=%s\n",
                     label, entry->qvmach->getName().c_str(), ssid.c_str(),
                     Status::stateName(entry->cachedState));
        } else if (status->isTerminated() && status->failureRollup()) {
            dprintfx(D_ROLLUP,
                     "%s: Failure entry for machine(%s) and its children will be accumulated.\n",
                     label, entry->qvmach->getName().c_str());
            // Takes the usage lock while the cache lock is held. Code that needs both must take
            // them in this order, or two threads could wait for each other.
            accumulateUsage(entry->stepUsage, entry->starterUsage);
        } else if (status->isTerminated()) {
            dprintfx(D_ROLLUP,
                     "%s: Step(%s) has recorded status(%s) from machine(%s). Discarding the failure "
                     "entry\n",
                     label, ssid.c_str(), status->stateName(), entry->qvmach->getName().c_str());
        }
    }
    for (rollupEntry* entry : failureRollupCache) delete entry;
    failureRollupCache.clear();
    SEM_UNLOCK(_failureRollupCacheLock, cache.c_str());
}

// With insert_machine false, a machine that has no usage record is skipped and its status keeps
// the dispatch usage it had. Otherwise the status and the usage record are given the same new
// DispatchUsage.
void ScheddStep::initDispatchUsage(QvMachine* machine, Status* status, bool insert_machine) {
    MachineUsage* usage = step->findMachineUsage(machine);
    if (usage == nullptr && insert_machine) usage = step->insertMachineUsage(machine);
    if (usage == nullptr) return;
    DispatchUsage* dispatch = new DispatchUsage();
    status->dispatchUsage(dispatch);
    usage->addDispatchUsage(dispatch);
    dprintfx(D_REFCOUNT | D_LOCK, "%s: DispatchUsage(%p) reference count incremented to %d\n",
             "void MachineUsage::addDispatchUsage(DispatchUsage*)", (void*)dispatch,
             dispatch->display_ref());
}

void ScheddStep::initStatus() {
    Status::state_code s = step->establishMachineState();
    // Read once before the loop, because inserting the first machine's usage makes the list
    // non-empty. Tested inside the loop, it would be true for the first machine and false for the
    // second.
    bool first_dispatch = step->machineUsages().empty();
    for (int i = 0; i < machine_count; i++) {
        Status* status = statusOf(machine_list[i]);
        if (status == nullptr) continue;  // every machine of a step has one
        initDispatchUsage(machine_list[i], status, first_dispatch);
        // Only machines still Idle move to the established state; one that has already gone
        // further keeps its own.
        if (status->state() == Status::STATE_IDLE)
            requeueStep(dynamic_cast<ScheddMachine*>(machine_list[i]), status, s);
    }
}

// A result other than null comes with a reference the caller must release.
GetDceProcess* ScheddStep::proxy() {
    if (_proxy == nullptr) return nullptr;
    int count = _proxy->get_ref("GetDceProcess* ScheddStep::proxy()");
    dprintfx(D_REFCOUNT, "%s: ProxyProcess reference count incremented to %d\n",
             "GetDceProcess* ScheddStep::proxy()", count);
    return _proxy;
}

// Takes a reference of its own on the new process, so the caller still has to release the one it
// came with. Passing null just lets go of the present process.
void ScheddStep::proxy(GetDceProcess* pp) {
    const char* label = "void ScheddStep::proxy(GetDceProcess*)";
    if (_proxy != nullptr) {
        dprintfx(D_REFCOUNT, "%s: ProxyProcess reference count decremented to %d\n", label,
                 _proxy->display_ref() - 1);
        _proxy->rel_ref(label);
    }
    if (pp != nullptr) {
        int count = pp->get_ref(label);
        dprintfx(D_REFCOUNT, "%s: ProxyProcess reference count incremented to %d\n", label, count);
    }
    _proxy = pp;
}

int ScheddStep::startProxy() {
    const char* label = "int ScheddStep::startProxy()";
    // Held from the test of _proxy until it is set, so two callers cannot both find it null and
    // start a process each.
    Lock(label);
    int rc = 1;
    if (_proxy == nullptr) {
        Job* job = step->job();
        GetDceProcess* pp =
            job != nullptr && job->credential() != nullptr ? job->credential()->startProxy(step) : nullptr;
        if (pp == nullptr) {
            dprintfx(D_ALWAYS, "ScheddStep::startProxy failed to start proxy for job step %s.\n",
                     ssid.c_str());
            // Nothing is stored on failure, so a later call makes a fresh attempt. A result of 1
            // means that a proxy is there, whether started now or earlier.
            rc = -1;
        } else {
            // The record takes its reference before the creator's is released, so the count does
            // not fall to zero in between.
            proxy(pp);
            pp->rel_ref(label);  // the creator's
        }
    }
    UnLock(label);
    return rc;
}
