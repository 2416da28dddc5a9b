/*
 * Implements a job step: its state, messages, machines, usage totals and coding to a stream. The
 * context lock covers the step as a whole, while the message text has a lock of its own, so text
 * can be added without holding the step. fetch and decode handle the messages under that second
 * lock and pass other fields to JobStep. Usage is kept per machine and dispatch, summed by
 * recalcUsageTotal, and charged from those sums by getFairShareData. A step deletes itself when
 * rel_ref brings its count to 0.
 */
#include "job/Step.h"

#include <cstdio>
#include <cstdlib>

#include "fwork/QvNetProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "util/FairShareData.h"
#include "util/FairShareHashtable.h"
#include "fwork/QvStream.h"
#include "fwork/TransAction.h"
#include "sdo/Elements.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/EnumName.h"
#include "util/TextFunctions.h"

namespace {

// Indexed by state code, so the order must follow the enum; a new state needs its name at the same
// position.
const char* const stateNames[Step::STATE_COUNT] = {
    "IDLE",           "PENDING",          "STARTING",       "RUNNING",         "COMPLETE_PENDING",
    "REJECT_PENDING", "REMOVE_PENDING",   "VACATE_PENDING", "COMPLETED",       "REJECTED",
    "REMOVED",        "VACATED",          "CANCELED",       "NOTRUN",          "TERMINATED",
    "UNEXPANDED",     "SUBMISSION_ERR",   "HOLD",           "DEFERRED",        "NOTQUEUED",
    "PREEMPTED",      "PREEMPT_PENDING",  "RESUME_PENDING", "MIGRATE_PENDING", "MIGRATE_RUNNING",
    "MIGRATE_PAUSED", "MIGRATE_TERMINATING",
};

// The job history stream writes steps that other threads hold locked.
const int HISTORY_ROUTE_WORD = 0x27000000;

// Passing a null pointer to a %s conversion is undefined, hence the substitute text.
const char* labelOrNull(const char* label) { return label != nullptr ? label : "NULL"; }

}  // namespace

Step::Step()
    : _job(nullptr), messages_lock(1, 0, Semaphore::SEM_DEFAULT), executable_lock(1, 0, Semaphore::SEM_DEFAULT) {
    _state = STATE_IDLE;
    _previous_state = STATE_IDLE;
    _saved_state = STATE_IDLE;
    // Both totals exist from the start, because recalcUsageTotal and getFairShareData use them
    // without a null check.
    _starter_rusage.reset(Rusage::allocate());
    _step_rusage.reset(Rusage::allocate());
    _ckpt_cmd_port = -1;
    _migrate_cmd_port = -1;
    _network_count = -1;
    _preemptable = 1;
    _smt_required = SMT_AS_IS;
    _nodes.reset(new ContextList<Node>());
    _machine_status.reset(new MachineStatusSet());
    _migration_nodes.reset(new ContextList<Node>());
}

Step::~Step() {}

// The states are listed one by one because their codes are not contiguous: COMPLETED and other
// ended states lie between VACATE_PENDING and PREEMPTED. A state added later counts as not running
// until it is listed here.
bool Step::isRunningLike() const {
    switch (state()) {
    case STATE_PENDING:
    case STATE_STARTING:
    case STATE_RUNNING:
    case STATE_COMPLETE_PENDING:
    case STATE_REJECT_PENDING:
    case STATE_REMOVE_PENDING:
    case STATE_VACATE_PENDING:
    case STATE_PREEMPTED:
    case STATE_PREEMPT_PENDING:
    case STATE_RESUME_PENDING:
    case STATE_MIGRATE_PENDING:
    case STATE_MIGRATE_RUNNING:
    case STATE_MIGRATE_PAUSED:
    case STATE_MIGRATE_TERMINATING:
        return true;
    default:
        return false;
    }
}

int Step::get_ref(const char* label) {
    bool traced = dprintf_enabled(D_REFCOUNT);
    string id;
    // The id is copied only when the trace is on, which spares a string copy on each reference
    // taken.
    if (traced) id = _id;
    int count = ++ref_count;
    if (traced)
        dprintfx(D_REFCOUNT, "+REF(STEP): %s: count incremented to %d, label %s.\n", id.c_str(), count,
                 labelOrNull(label));
    return count;
}

int Step::rel_ref(const char* label) {
    // Copied first: at 0 the step is gone before the trace.
    bool traced = dprintf_enabled(D_REFCOUNT);
    string id;
    if (traced) id = _id;
    // The rest of the function uses this local count: once the reference is given up, another
    // thread may change the counter or delete the step.
    int count = --ref_count;
    // A negative count means more releases than references, so the process stops here instead of
    // going on with a step that may already be deleted.
    if (count < 0) abort();
    if (traced)
        dprintfx(D_REFCOUNT, "-REF(STEP): %s: count decremented to %d, label %s.\n", id.c_str(), count,
                 labelOrNull(label));
    // After a return of 0 the caller must not touch the step again.
    if (count == 0) delete this;
    return count;
}

const char* Step::stateName(int s) { return enumName(stateNames, s); }

void Step::state(state_code s) {
    // Setting the same state again must not overwrite the previous state or restart the change
    // time. IDLE, PENDING, PENDING leaves IDLE as the previous state.
    if (s == _state) return;
    dprintfx(D_FULLDEBUG, "QV: Step %s: state change %s(old)->%s(cur)->%s(new)\n", _id.c_str(),
             stateName(_previous_state), stateName(_state), stateName(s));
    _previous_state = _state;
    _state = s;
    _state_change_time = time(nullptr);
}

void Step::setUserHold(int on) {
    if (on) {
        flag_bits |= FLAG_USER_HOLD;
        _hold_time = time(nullptr);
    } else {
        // Releasing the hold clears only the flag; _hold_time keeps the time of the last hold.
        flag_bits &= ~FLAG_USER_HOLD;
    }
}

// The messages lock's traces name these three functions and their lines,
// whichever caller asks, so a lock dump reads the same everywhere.
void Step::messagesLock(const char* name) {
    writeLockTraced(messages_lock, "void Step::messagesLock(const char*)", 1743, name);
}

void Step::messagesReadLock(const char* name) {
    readLockTraced(messages_lock, "void Step::messagesReadLock(const char*)", 1755, name);
}

void Step::messagesUnlock(const char* name) {
    unlockTraced(messages_lock, "void Step::messagesUnlock(const char*)", 1749, name);
}

// Appends to the text, whereas setMessages replaces it. Both take the messages lock themselves.
void Step::messages(const string& text) {
    const char* name = "messages lock in void Step::messages(const String&)";
    messagesLock(name);
    _messages += text;
    messagesUnlock(name);
}

void Step::setMessages(const string& text) {
    const char* name = "messages lock in void Step::setMessages(const String&)";
    messagesLock(name);
    _messages = text;
    messagesUnlock(name);
}

// Compares the machine of the first MASTER task's first instance with the first machine in the
// status list. With no master, no instance or no machine name there is nothing to compare and the
// answer is true; with a name but an empty list it is false.
bool Step::verifyMasterMachine() {
    Task* master = nullptr;
    ContextList<Node>::cursor_t nc = nullptr;
    // The break below leaves only the task loop, so the test on master is what ends the node loop.
    for (Node* node = _nodes->next(nc); node != nullptr && master == nullptr; node = _nodes->next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc))
            if (task->taskType() == Task::MASTER) {
                master = task;
                break;
            }
    }
    TaskInstance* first = master != nullptr ? master->getFirstTaskInstance() : nullptr;
    if (first == nullptr || first->machineName().empty()) return true;
    MachineStatusSet::cursor_t mc = nullptr;
    QvMachine* machine = _machine_status->next(mc);
    return machine != nullptr && machine->getName() == first->machineName();
}

void Step::displayMachineList() {
    MachineStatusSet::cursor_t c = nullptr;
    int i = 0;
    for (QvMachine* m = _machine_status->next(c); m != nullptr; m = _machine_status->next(c), i++)
        dprintfx(D_ALWAYS, "Step %s machine[%d] = %s\n", _id.c_str(), i, m->getName().c_str());
}

void Step::displayAssignedMachines() {
    ContextList<Node>::cursor_t nc = nullptr;
    int n = 0;
    for (Node* node = _nodes->next(nc); node != nullptr; node = _nodes->next(nc), n++) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            ContextList<TaskInstance>::cursor_t ic = nullptr;
            for (TaskInstance* ti = task->instances().next(ic); ti != nullptr; ti = task->instances().next(ic))
                dprintfx(D_ALWAYS, "Step %s node %d task %s (type %d) instance on %s\n", _id.c_str(), n,
                         task->name().c_str(), (int)task->taskType(), ti->machineName().c_str());
        }
    }
}

// Counts instances, not tasks: two nodes, each with one task of four instances, give 8.
int Step::taskInstanceCount() {
    int count = 0;
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = _nodes->next(nc); node != nullptr; node = _nodes->next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc))
            count += task->instances().size();
    }
    return count;
}

// The text is copied into the caller's string under the read lock, and the reference returned is
// to that copy, so it stays steady while other threads append.
const string& Step::getMessages(string& out) {
    const char* name = "messages lock in const String& Step::getMessages(String&)";
    messagesReadLock(name);
    out = _messages;
    messagesUnlock(name);
    return out;
}

int Step::enableRoute() {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    // The comparison binds before the conditional: without a running transaction the answer is 1,
    // otherwise the transaction decides.
    return running == nullptr || running->enableRoute(this) ? 1 : 0;
}

// The history stream goes without the lock, and so does a thread that already holds it for
// writing, which would otherwise wait for itself. A holder of -1 means none and is ruled out
// before the ids are compared.
bool Step::contextLockSkipped(QvStream* stream) {
    if (stream != nullptr && stream->routeFlag() == HISTORY_ROUTE_WORD) return true;
    int holder = writeLockHolder();
    return holder != -1 && holder == Thread::currentThreadId();
}

bool Step::lockLogName(char* name, size_t size) {
    // Made only for the lock log: every coding of a step takes the lock.
    if (!dprintf_enabled(D_LOCKLOG)) return false;
    // The buffer is filled only when the result is true, so callers may use the name only then.
    snprintf(name, size, "Lock for Step %s", _id.c_str());
    return true;
}

void Step::contextLock(QvStream* stream) {
    if (contextLockSkipped(stream)) return;
    takeLock("virtual void Step::contextLock(QvStream*)", 1693, true);
}

void Step::contextReadLock(QvStream* stream) {
    if (contextLockSkipped(stream)) return;
    takeLock("virtual void Step::contextReadLock(QvStream*)", 1703, false);
}

void Step::contextUnLock(QvStream* stream) {
    if (contextLockSkipped(stream)) return;
    releaseLock("virtual void Step::contextUnLock(QvStream*)", 1713);
}

// Unlike contextLock, this does not ask contextLockSkipped: the lock is taken each time, under the
// caller's own function name and line. Pair it with unlockStep on every path out.
void Step::lockStep(const char* caller, int line) { takeLock(caller, line, true); }

void Step::shareLockStep(const char* caller, int line) { takeLock(caller, line, false); }

void Step::unlockStep(const char* caller, int line) { releaseLock(caller, line); }

void Step::takeLock(const char* fn, int line, bool exclusive) {
    char name[128];
    // Asked once, so that the request and hold records come as a pair even if the log flag changes
    // while the thread waits.
    bool lockLog = lockLogName(name, sizeof(name));
    const char* mode = exclusive ? "write" : "read";
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "%s-%d: Attempting to lock Step %s for %s, value = %d\n", fn, line,
                 _id.c_str(), mode, context_lock.value());
    if (lockLog) loglock(&context_lock, LOCK_REQUEST, exclusive, fn, line, name);
    // p takes the lock for one writer, pr shares it among readers.
    if (exclusive)
        context_lock.p();
    else
        context_lock.pr();
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "%s: Got Step %s lock, value = %d\n", fn, mode, context_lock.value());
    if (lockLog) loglock(&context_lock, LOCK_HOLD, exclusive, fn, line, name);
}

void Step::releaseLock(const char* fn, int line) {
    char name[128];
    bool lockLog = lockLogName(name, sizeof(name));
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "%s-%d: Releasing lock on Step %s , value = %d\n", fn, line, _id.c_str(),
                 context_lock.value());
    if (lockLog) loglock(&context_lock, LOCK_RELEASE, 2, fn, line, name);
    // Last, because the traces above read the id and the lock value, which should still describe
    // this hold.
    context_lock.v();
}

void Step::addNode(Node* node) {
    // insert_last requires a cursor; its value is not used afterwards.
    ContextList<Node>::cursor_t cursor = nullptr;
    _nodes->insert_last(node, cursor);
}

void Step::setAcctingBits() {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    // Without a process object both bits come out as 0. The flags are rebuilt whole, so bits from
    // an earlier call do not linger.
    int flags = process ? process->acctFlags() : 0;
    _acct_flags = ((flags & QvNetProcess::A_ON) ? ACCTING_ON : 0) |
                  ((flags & QvNetProcess::A_DETAIL) ? ACCTING_DETAIL : 0);
}

// Names are matched through Machine::nameCompare rather than by plain equality. The result still
// belongs to the step's list; null means no machine was given or no record matches.
MachineUsage* Step::findMachineUsage(QvMachine* machine) {
    if (machine == nullptr) return nullptr;
    for (MachineUsage* usage : _machine_usages.entries())
        if (usage != nullptr && Machine::nameCompare(usage->name(), machine->getName()) == 0) return usage;
    return nullptr;
}

// Adds a record without looking for an existing one, so a caller who wants one per machine asks
// findMachineUsage first; that function returns the earliest match.
MachineUsage* Step::insertMachineUsage(QvMachine* machine) {
    if (machine == nullptr) return nullptr;
    MachineUsage* usage = MachineUsage::allocate();
    usage->name(machine->getName());
    _machine_usages.append(usage);
    return usage;
}

void Step::recalcUsageTotal() {
    // Summing into fresh locals and then copying over the totals means a second call gives the
    // same result instead of doubling it.
    Rusage starter, step;
    for (MachineUsage* usage : _machine_usages.entries()) {
        if (usage == nullptr) continue;
        for (DispatchUsage* dispatch : usage->dispatchUsages()) {
            if (dispatch == nullptr) continue;
            starter.accumUsage(*dispatch->starterRusage());
            step.accumUsage(*dispatch->stepRusage());
        }
    }
    _starter_rusage->copyFrom(starter);
    _step_rusage->copyFrom(step);
}

// Builds a new table and hands it to the caller, or returns null when the step has no job or the
// job no credential. The CPU time comes from _step_rusage, so recalcUsageTotal must have run for
// recent dispatches to count.
FairShareHashtable* Step::getFairShareData(const char* label, int vacated) {
    Job* owner = job();
    if (owner == nullptr || owner->credential() == nullptr) return nullptr;
    const rusage64& ru = _step_rusage->usage();
    // User and system time are added as seconds: 2 s 500000 us and 1 s 250000 us give 3.75.
    double cpu = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1000000.0 +
                 (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec / 1000000.0;
    long long now = (long long)time(nullptr);
    FairShareHashtable* table = new FairShareHashtable(label);
    const Credential* c = owner->credential();
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: step %s used %f CPU seconds%s.\n", label, id().c_str(), cpu,
             vacated ? " before it was vacated" : "");
    auto insert = [&](const string& name, int type) {
        FairShareData* data = new FairShareData(name, type, cpu, now);
        // Holds the entry while do_insert works on it; the matching rel_ref gives up this
        // function's own reference.
        data->get_ref(label);
        table->do_insert(data, label);
        data->rel_ref(label);
    };
    insert(c->userName(), FairShareData::FAIRSHARE_USER);
    // The group is charged the same full CPU time as the user, not a share of it, and is left out
    // when it has no name.
    if (!c->groupName().empty()) insert(c->groupName(), FairShareData::FAIRSHARE_GROUP);
    return table;
}

// Clears the times of the last run but leaves the state code alone, which changes through state().
// With keep_dispatch the machines and the dispatch time survive.
void Step::restoreStepToIdle(bool keep_dispatch) {
    _start_time = 0;
    _preemption_time = 0;
    if (!keep_dispatch) removeDispatchData();
}

void Step::updateSmtStatus(const string& name, int smt) {
    // The "=" belongs to the prefix so that "node1" does not match the entry "node10=1". An
    // existing entry is replaced, which keeps one per name.
    string prefix = name + "=";
    string entry = prefix + string(smt);
    for (int i = 0; i < _smt_status.size(); i++) {
        if (_smt_status[i].find(prefix.c_str()) == 0) {
            _smt_status[i] = entry;
            return;
        }
    }
    _smt_status.insert(entry);
}

// For the entry "node1=2", the name "node1" gives 2; a name without an entry gives -1.
int Step::smtStatus(const string& name) {
    string prefix = name + "=";
    for (int i = 0; i < _smt_status.size(); i++)
        if (_smt_status[i].find(prefix.c_str()) == 0)
            return atoi(_smt_status[i].c_str() + prefix.length());
    return -1;
}

// A null cursor starts at the head of the list, so an empty list gives null.
QvMachine* Step::getFirstMachine() {
    MachineStatusSet::cursor_t cursor = nullptr;
    return _machine_status->next(cursor);
}

// The nodes themselves stay; only their machine usages are emptied. The step's own _machine_usages
// are not touched, so recalcUsageTotal can still sum earlier dispatches.
void Step::removeDispatchData() {
    _machine_status->clearList();
    ContextList<Node>::cursor_t cursor = nullptr;
    while (Node* node = _nodes->next(cursor)) node->machineUsages().clearList();
    _dispatch_time = 0;
}

string& Step::printMe(string& out) {
    string line;
    out = "";
    line.sprintf("Step %s\n", _id.c_str());
    out += line;
    line.sprintf("  state %s, previous %s, saved %s\n", stateName(_state), stateName(_previous_state),
                 stateName(_saved_state));
    out += line;
    line.sprintf("  flags 0x%x, parallel mode %d, accounting %d, history written %d\n", flag_bits, parallel_mode,
                 _acct_flags, _acct_finished);
    out += line;
    line.sprintf("  dispatch time %lld, start time %lld, completion date %lld\n", (long long)_dispatch_time,
                 (long long)_start_time, (long long)_completion_date);
    out += line;
    line.sprintf("  job key %d, exit status %d, machines %d, machine usages %d\n", _job_key, _exit_status,
                 _machine_status->size(), (int)_machine_usages.entries().size());
    out += line;
    MachineStatusSet::cursor_t cursor = nullptr;
    while (QvMachine* machine = _machine_status->next(cursor)) {
        // The cursor still stands on the machine just returned, so the status belongs to that
        // machine. It may be null.
        Status* status = _machine_status->attribute(cursor);
        line.sprintf("  machine %s: %s\n", machine->getName().c_str(), status ? status->stateName() : "no status");
        out += line;
    }
    return out;
}

Element* Step::key() { return Element::allocate_string(_id); }

int Step::matches(Element* key) {
    // The cast below is static, so both type checks must pass before the key is treated as a
    // StringElement.
    if (key == nullptr || key->sub_type() != QV_StringType || key->type() != QV_StringType) return 0;
    // The element's own text: a list being read asks every step it holds.
    return strcmpx(static_cast<StringElement*>(key)->value.c_str(), _id.c_str()) == 0;
}

Element* Step::fetch(QV_Specification id) {
    if (id == QV_VarStepMessages) {
        // Appenders hold only the messages lock, not the step lock.
        string copy;
        return Element::allocate_string(getMessages(copy));
    }
    return JobStep::fetch(id);
}

int Step::decode(QV_Specification id, QvStream& stream) {
    if (id == QV_VarStepMessages) {
        // Decoded into a local first: a slow stream does not hold up threads waiting for the
        // messages lock, and a failed one returns 0 with the old text intact. On success the text
        // is replaced, not appended to.
        string text;
        if (!QvStringCoding::decode(text, stream)) return 0;
        const char* name = "messages lock in virtual int Step::decode(QV_Specification, QvStream&)";
        messagesLock(name);
        _messages = text;
        messagesUnlock(name);
        return 1;
    }
    return JobStep::decode(id, stream);
}

int Step::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

// The base names JobStep's table, which ties the fields of the parent class to those listed for
// Step.
#define QV_FIELDS_CLASS Step
#define QV_FIELDS_BASE &JobStep::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/StepFields.h"
#include "sdo/FieldTableDefinition.h"
