/*
 * Keeps a job's identity, its steps, its reference count and its lock. The id is built from host
 * and number on request, and the key, the matching and the traces then use it as it stands.
 * Holders pair get_ref with rel_ref, and the last release deletes the job. The lock is separate
 * from the count: holding one does not give the other.
 */
#include "job/Job.h"
#include "util/Dprintf.h"
#include "thread/LockTrace.h"

#include <cstdio>
#include <cstdlib>

#include "../sdo/ElementCoding.h"
#include "fwork/QvStream.h"
#include "util/TextFunctions.h"

namespace {

const char* labelOrNull(const char* label) { return label != nullptr ? label : "NULL"; }

}  // namespace

Job::Job() {
    _api_port = -1;
    _socket_port = -1;
    // The list gets this job as its owner object, and exists from the start, so addStep needs no
    // check.
    JobStepList* list = new JobStepList(this);
    _steps.reset(list);
}

Job::~Job() {
    // The steps go by their references, even those a peer's owner flag
    // made the list's own: the daemons' step records may still hold them.
    JobStepList* list = _steps.get();
    if (list != nullptr) {
        list->notOwner();
        list->clearList();
    }
}

int Job::get_ref(const char* label) {
    string name;
    // Asked once, so the name is filled in whenever the trace below prints it.
    bool traced = dprintf_enabled(D_REFCOUNT);
    if (traced) name.sprintf("%s(%p)", _id.c_str(), (void*)this);
    int count = ++ref_count;
    if (traced)
        dprintfx(D_REFCOUNT, "+REF(JOB): %s: count incremented to %d, label %s.\n", name.c_str(), count,
                 labelOrNull(label));
    return count;
}

int Job::rel_ref(const char* label) {
    // Copied first: at 0 the job is gone before the trace.
    string name;
    bool traced = dprintf_enabled(D_REFCOUNT);
    if (traced) name.sprintf("%s(%p)", _id.c_str(), (void*)this);
    int count = --ref_count;
    // More releases than references is a broken count, so the process ends here rather than go on
    // with it.
    if (count < 0) abort();
    if (traced)
        dprintfx(D_REFCOUNT, "-REF(JOB): %s: count decremented to %d, label %s.\n", name.c_str(), count,
                 labelOrNull(label));
    // After a return of 0 the caller must not touch the job again.
    if (count == 0) delete this;
    return count;
}

// Host bench-host and number 42 give the id bench-host.42 and the result bench-host.42@bench-host.
// With the id fixed, only the part after the @ follows the host. The reference returned is to the
// job's own field, so a later call may change its text.
const string& Job::resmgrjobid() {
    // Written only when they change: threads that hold the job read both
    // ids while others ask for them.
    if (!_id_fixed) {
        string rebuilt = _host;
        rebuilt += ".";
        rebuilt += _number;
        if (strcmpx(rebuilt.c_str(), _id.c_str()) != 0) _id = rebuilt;
    }
    string rm = _id;
    rm += "@";
    rm += _host;
    if (strcmpx(rm.c_str(), _resmgr_jobid.c_str()) != 0) _resmgr_jobid = rm;
    return _resmgr_jobid;
}

void Job::credential(Credential& c) { _credential.set(&c, "void Job::credential(Credential&)"); }

void Job::addStep(Step* step) {
    JobStepList::cursor_t cursor = nullptr;
    _steps->insert_last(step, cursor);
}

// Uses the id as last built; after a change of host or number, resmgrjobid must run first.
Element* Job::key() { return Element::allocate_string(_id); }

int Job::matches(Element* key) {
    // A null key or one that is not a string matches no job.
    if (key == nullptr || key->sub_type() != QV_StringType) return 0;
    string text;
    return strcmpx(key->to_string(text).c_str(), _id.c_str()) == 0;
}

int Job::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS Job
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/JobFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

void takeJobLock(Semaphore& lock, const string& id, const char* caller, bool exclusive) {
    char name[128];
    snprintf(name, sizeof(name), "Lock for Job %s", id.c_str());
    const char* mode = exclusive ? "write" : "read";
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "%s: Attempting to lock Job %s for %s, value = %d\n", caller, id.c_str(), mode,
                 lock.value());
    // Logged before the wait, so a thread stuck on the lock shows as a request without a hold.
    if (dprintf_enabled(D_LOCKLOG)) loglock(&lock, LOCK_REQUEST, exclusive, caller, 0, name);
    if (exclusive)
        lock.p();
    else
        lock.pr();
    if (dprintf_enabled(D_LOCK)) dprintfx(D_LOCK, "%s: Got Job %s lock, value = %d\n", caller, mode, lock.value());
    if (dprintf_enabled(D_LOCKLOG)) loglock(&lock, LOCK_HOLD, exclusive, caller, 0, name);
}

}  // namespace

void Job::lockJob(const char* caller) { takeJobLock(context_lock, _id, caller, true); }

void Job::shareLockJob(const char* caller) { takeJobLock(context_lock, _id, caller, false); }

void Job::unlockJob(const char* caller) {
    char name[128];
    snprintf(name, sizeof(name), "Lock for Job %s", _id.c_str());
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "%s: Releasing lock on Job %s , value = %d\n", caller, _id.c_str(), context_lock.value());
    if (dprintf_enabled(D_LOCKLOG)) loglock(&context_lock, LOCK_RELEASE, 2, caller, 0, name);
    // One release ends either kind of hold, exclusive or shared.
    context_lock.v();
}
