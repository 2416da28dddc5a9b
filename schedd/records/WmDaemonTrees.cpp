// The job-queue daemon's indexes of its jobs and steps: the job tree of
// ScheddJob records and the step tree of ScheddStep records, both under
// globalScheddTreeLock (write for jobs and every change, read for step
// lookups and dumps). The trees hold one reference on each record; find*
// hands the caller one more, get* none. The tree lock is never held while a
// step lock is awaited.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/DumpFile.h"
#include "HeartbeatTimer.h"
#include "JobHistoryFile.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "job/Credential.h"
#include "job/DeleteJobRmEvent.h"
#include "util/JobQueue.h"

namespace {

// insertJob gives this id to a job that names no scheduler; terminateJob compares against it when
// told to check.
const char* const OWN_SCHEDULER = "_Quiverstak_scheduler_ID_";

// A lock's name in the lock traces; formatted only while a trace can show
// it, since reading the spool back takes these locks several times a job.
string traceName(const char* format, const char* caller) {
    string name;
    // With both flags off the lock name stays empty.
    if (dprintf_enabled(LOCK_TRACE_FLAG | LOCK_RECORD_FLAG)) name.sprintf(format, caller);
    return name;
}

// The job's accounted steps not yet in the history file, each under its
// own step lock (taken before the history file's lock).
void appendStepsToHistory(JobHistoryFile* history, Job* job) {
    const char* label = "int WmDaemon::terminateJob(Job*, int, bool)";
    JobStepList::cursor_t cursor = nullptr;
    for (Step* step = job->steps()->next(cursor); step != nullptr;
         step = job->steps()->next(cursor)) {
        if (!(step->acctEnum() & (Step::ACCTING_ON | Step::ACCTING_DETAIL))) continue;
        // The finished mark is tested under the step lock, which the callers of enqueueStep also
        // hold for the same test, so the two cannot interleave on one step.
        step->lockStep(label, __LINE__);
        if (step->acctFinished() == 0) history->append(step);
        step->unlockStep(label, __LINE__);
    }
}

}  // namespace

void WmDaemon::lockScheddTree(const char* caller) {
    SEM_WRITE_LOCK(globalScheddTreeLock, traceName("globalScheddTreeLock in %s", caller).c_str());
}

void WmDaemon::shareScheddTree(const char* caller) {
    SEM_READ_LOCK(globalScheddTreeLock, traceName("globalScheddTreeLock in %s", caller).c_str());
}

void WmDaemon::unlockScheddTree(const char* caller) {
    SEM_UNLOCK(globalScheddTreeLock, traceName("globalScheddTreeLock in %s", caller).c_str());
}

// The count is a snapshot: jobs may come or go as soon as the lock is released.
long WmDaemon::jobCount() {
    shareScheddTree("WmDaemon::jobCount");
    long n = globalScheddJobTree.tree_count();
    unlockScheddTree("WmDaemon::jobCount");
    return n;
}

long WmDaemon::stepCount() {
    shareScheddTree("WmDaemon::stepCount");
    long n = globalScheddStepTree.tree_count();
    unlockScheddTree("WmDaemon::stepCount");
    return n;
}

void WmDaemon::lockScheddReservationTree(const char* caller) {
    SEM_WRITE_LOCK(globalScheddReservationTreeLock,
                   traceName("globalScheddReservationTreeLock in %s", caller).c_str());
}

void WmDaemon::shareScheddReservationTree(const char* caller) {
    SEM_READ_LOCK(globalScheddReservationTreeLock,
                  traceName("globalScheddReservationTreeLock in %s", caller).c_str());
}

void WmDaemon::unlockScheddReservationTree(const char* caller) {
    SEM_UNLOCK(globalScheddReservationTreeLock,
               traceName("globalScheddReservationTreeLock in %s", caller).c_str());
}

void WmDaemon::countLock(const char* caller) {
    SEM_WRITE_LOCK(count_lock, traceName("count_lock in %s", caller).c_str());
}

void WmDaemon::countUnLock(const char* caller) {
    SEM_UNLOCK(count_lock, traceName("count_lock in %s", caller).c_str());
}

// Takes no lock itself, so the caller must hold the tree lock. The reference is taken before that
// lock can be released; otherwise a deletion could free the record between the search and its use.
ScheddJob* WmDaemon::doFindJob(string& job_id) {
    BT_Path::Levels stack;
    ScheddJob* sj = globalScheddJobTreePath.locate_value(stack, &job_id);
    if (sj != nullptr) sj->get_jobRef("virtual ScheddJob* WmDaemon::doFindJob(string&)");
    return sj;
}

ScheddJob* WmDaemon::findJob(string& job_id) {
    lockScheddTree("WmDaemon::findJob");
    ScheddJob* sj = doFindJob(job_id);
    unlockScheddTree("WmDaemon::findJob");
    return sj;
}

Job* WmDaemon::fetchJob(string& job_id) {
    ScheddJob* sj = findJob(job_id);
    if (sj == nullptr) {
        // The dump takes the tree lock itself, which is possible here because findJob has already
        // released it.
        displayScheddJobTree("fetchJob");
        return nullptr;
    }
    Job* job = sj->_job;
    // The job goes out without a reference, as the one findJob took ends here. The caller must
    // know by other means that the job stays.
    sj->rel_jobRef("Job* WmDaemon::fetchJob(string&)");
    return job;
}

// Finds the job's record or files a new one. The failed search leaves the insertion place in
// `stack`, so the tree must stay locked for writing from the search to the insert.
ScheddJob* WmDaemon::doGetJob(WmJob* job) {
    BT_Path::Levels stack;
    string id = job->id();
    ScheddJob* sj = globalScheddJobTreePath.locate_value(stack, &id);
    if (sj != nullptr) return sj;
    sj = new ScheddJob(job);
    // This reference belongs to the tree; the caller gets a bare pointer.
    sj->get_jobRef(nullptr);
    globalScheddJobTreePath.insert_element(stack, sj);
    return sj;
}

ScheddJob* WmDaemon::getJob(WmJob* job) {
    lockScheddTree("WmDaemon::getJob");
    ScheddJob* sj = doGetJob(job);
    unlockScheddTree("WmDaemon::getJob");
    return sj;
}

ScheddStep* WmDaemon::doFindStep(const string& step_id, const char*) {
    const char* label = "virtual ScheddStep* WmDaemon::doFindStep(const string&, const char*)";
    BT_Path::Levels stack;
    ScheddStep* ss = globalScheddStepTreePath.locate_value(stack, const_cast<string*>(&step_id));
    if (ss != nullptr) ss->get_stepRef(label);
    return ss;
}

ScheddStep* WmDaemon::doFindStep(WmStep* step, const char* label) {
    return doFindStep(step->id(), label);
}

// The reference is taken while the tree is still share-locked, so the record outlives a deletion
// that follows. The caller gives it back with rel_stepRef.
ScheddStep* WmDaemon::findStep(const string& step_id, const char* label) {
    shareScheddTree(label);
    ScheddStep* ss = doFindStep(step_id, label);
    unlockScheddTree(label);
    return ss;
}

ScheddStep* WmDaemon::findStep(WmStep* step, const char* label) {
    return findStep(step->id(), label);
}

// Finds the step's record or builds one, with the tree locked for writing by the caller. Building
// it also files the step on its machines, through the ScheddStep constructor.
ScheddStep* WmDaemon::doGetStep(WmStep* step, const char*) {
    const char* label = "virtual ScheddStep* WmDaemon::doGetStep(WmStep*, const char*)";
    BT_Path::Levels stack;
    string id = step->id();
    ScheddStep* ss = globalScheddStepTreePath.locate_value(stack, &id);
    if (ss != nullptr) return ss;
    // The step record keeps the reference the job lookup takes.
    ScheddJob* sj = nullptr;
    // A step without a job, or whose job is not in the job tree, gets a null job record. insertJob
    // files the job before its steps so that this lookup finds it.
    if (step->job() != nullptr) {
        string job_id = step->job()->id();
        sj = doFindJob(job_id);
    }
    ss = new ScheddStep(step, sj);
    // This reference is the tree's; a caller that keeps the record must take another.
    ss->get_stepRef(label);
    // Neither the job lookup nor the record's filing on its machines
    // changed this tree: the stack still holds the place the search found.
    globalScheddStepTreePath.insert_element(stack, ss);
    return ss;
}

ScheddStep* WmDaemon::getStep(WmStep* step, const char* label) {
    lockScheddTree(label);
    ScheddStep* ss = doGetStep(step, label);
    unlockScheddTree(label);
    return ss;
}

// Files the job, then each of its steps. Returns 0 when all are filed and 1 for a null job, a
// duplicate job id or a step id already held; in the last case the steps filed before it are
// withdrawn.
int WmDaemon::insertJob(WmJob* job, int initializing) {
    const char* label = "int WmDaemon::insertJob(WmJob*, int)";
    if (job == nullptr) return 1;
    // Both ids settled before the job is seen: a new registrant's all-jobs
    // event codes them on its queue's thread while a deletion asks for them.
    job->resmgrjobid();
    string id = job->id();
    lockScheddTree("WmDaemon::insertJob");
    // The duplicate test and the insert share one hold of the write lock, so two threads bringing
    // the same id cannot both pass.
    ScheddJob* existing = doFindJob(id);
    if (existing != nullptr) {
        dprintfx(D_ALWAYS, "insertJob: ATTENTION Job %s is a duplicate.\n", id.c_str());
        // doFindJob took a reference even though the record is only tested, so it must be returned
        // on this path.
        existing->rel_jobRef(label);
        unlockScheddTree("WmDaemon::insertJob");
        return 1;
    }
    // The insert's own reference: a job whose last step is filed in an end
    // state is taken out by the job-end thread while this loop still walks
    // its steps.
    ScheddJob* held = doGetJob(job);
    held->get_jobRef(label);
    unlockScheddTree("WmDaemon::insertJob");

    // Settled before any step is filed, because enqueueStep compares this id: a parallel step with
    // an empty one would count as another scheduler's, and its job key would be returned.
    if (job->schedulerId().empty()) job->schedulerId(OWN_SCHEDULER);

    std::vector<ScheddStep*> inserted;
    int rc = 0;
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        WmStep* step = static_cast<WmStep*>(s);
        // Done before insertStep, since a step that arrives in an end state has its accounting
        // bits tested at once by enqueueStep.
        step->setAcctingBits();
        ScheddStep* ss = insertStep(step, initializing);
        if (ss == nullptr) {
            dprintfx(D_ALWAYS, "insertJob: Cannot insert Step %s into ScheddStep tree.\n",
                     step->id().c_str());
            // If the third of three steps repeats a held id, `inserted` has the first two records
            // and only those are undone. The record found under the third id was there before and
            // stays.
            withdrawJob(job, inserted);
            rc = 1;
            break;
        }
        inserted.push_back(ss);
    }
    // After a withdrawal the tree's reference is gone, and this one has kept the job record until
    // here.
    held->rel_jobRef(label);
    return rc;
}

void WmDaemon::withdrawJob(WmJob* job, const std::vector<ScheddStep*>& inserted) {
    // The steps filed so far leave the counts, their machines and the tree;
    // the job record leaves its tree. No event: the job never was the
    // daemon's.
    const char* label = "void WmDaemon::withdrawJob(WmJob*, const std::vector<ScheddStep*>&)";
    // The step locks are taken and released in a first pass, before the tree lock, because a step
    // lock must not be awaited with the tree held. The daemon's dequeueStep lowers the counts by
    // the step's current state; the record's own takes it off machine i.
    for (ScheddStep* ss : inserted) {
        ss->Lock(label);
        dequeueStep(ss);
        for (int i = 0; i < ss->machineCount(); i++) ss->dequeueStep(i);
        ss->UnLock(label);
    }
    lockScheddTree(label);
    for (ScheddStep* ss : inserted) {
        BT_Path::Levels stack;
        // Only the very record filed by this insert is removed, and its tree reference is released
        // only along with the removal. An id that is gone or leads to another record is passed
        // over.
        if (globalScheddStepTreePath.locate_value(stack, &ss->ssid) == ss) {
            globalScheddStepTreePath.delete_element(stack);
            ss->rel_stepRef(label);
        }
    }
    BT_Path::Levels stack;
    string id = job->id();
    ScheddJob* sj = globalScheddJobTreePath.locate_value(stack, &id);
    // The job record may already have left the tree; its reference is then not released a second
    // time.
    if (sj != nullptr) {
        globalScheddJobTreePath.delete_element(stack);
        sj->rel_jobRef(label);
    }
    unlockScheddTree(label);
    dprintfx(D_ALWAYS, "insertJob: Job %s is refused: it repeats a step id already held.\n",
             id.c_str());
}

// Returns null only for a step id already in the tree. Otherwise the record is filed, counted and
// adjusted, and returned without a reference for the caller.
ScheddStep* WmDaemon::insertStep(WmStep* step, int initializing) {
    const char* label = "ScheddStep* WmDaemon::insertStep(WmStep*, int)";
    ScheddStep* existing = findStep(step, label);
    if (existing != nullptr) {
        dprintfx(D_ALWAYS, "insertStep: ATTENTION Step %s is a duplicate.\n", step->id().c_str());
        existing->rel_stepRef(label);
        return nullptr;
    }
    ScheddStep* ss = getStep(step, label);
    // Held while it is filed: a step filed in an end state may start the
    // job-end thread, which drops the tree's reference meanwhile.
    ss->get_stepRef(label);
    // Set before enqueueStep, which reads the mark: a step that comes in already ended is then not
    // counted toward its job's end and cannot start the job-end thread.
    if (initializing) ss->flags |= INITIALIZING;
    ss->Lock(label);
    enqueueStep(ss);
    syncNewStep(ss);
    ss->UnLock(label);
    // One is taken off for the local reference released next: with the tree's and this one the
    // count is 2, and 1 is printed.
    dprintfx(D_REFCOUNT, "insertStep: Step %s reference count incremented to %d.\n",
             ss->ssid.c_str(), ss->display_ref() - 1);
    ss->rel_stepRef(label);
    return ss;
}

// Applies to steps filed while being rejected, removed or vacated; others return at once. Machines
// whose status is complete pending or reject pending go back to running: a remove-pending step
// with machines at complete pending and idle ends with running and idle. The caller holds the step
// lock, as statuses change.
void WmDaemon::syncNewStep(ScheddStep* ss) {
    Step::state_code state = ss->step->state();
    if (state != Step::STATE_REJECT_PENDING && state != Step::STATE_REMOVE_PENDING &&
        state != Step::STATE_VACATE_PENDING)
        return;
    for (int i = 0; i < ss->machineCount(); i++) {
        Status* status = ss->statusOf(ss->machineAt(i));
        // A machine of the list without an entry in the step's status set is passed over.
        if (status == nullptr) continue;
        if (status->state() == Status::STATE_COMPLETE_PENDING ||
            status->state() == Status::STATE_REJECT_PENDING)
            ss->requeueStep(i, Status::STATE_RUNNING);
    }
}

// Stops the job's heartbeat timer, then takes the job out of the trees under the write lock.
void WmDaemon::deleteJob(Job* job) {
    string id = job->id();
    ScheddJob* sj = findJob(id);
    if (sj != nullptr) {
        if (sj->heartbeat_timer != nullptr) {
            sj->heartbeat_timer->update_interval(0);
            // The wait is made with no tree lock held, since a timer run that needed that lock
            // could otherwise never finish. The reference from findJob keeps the record, and so
            // the timer pointer, valid meanwhile.
            sj->heartbeat_timer->wait_till_inactive();
        }
        sj->rel_jobRef("void WmDaemon::deleteJob(Job*)");
    }
    lockScheddTree("WmDaemon::deleteJob");
    doDeleteJob(job);
    unlockScheddTree("WmDaemon::deleteJob");
}

void WmDaemon::doDeleteJob(Job* job) {
    const char* label = "virtual void WmDaemon::doDeleteJob(Job*)";
    // The ids are copied first because the event is built after the records are released, when the
    // job should no longer be read.
    string id = job->id();
    string resmgr_id = job->resmgrjobid();
    string scheduler_id = job->schedulerId();
    BT_Path::Levels stack;
    ScheddJob* sj = globalScheddJobTreePath.locate_value(stack, &id);
    // A job that is not filed sends no event, so deleting twice announces it once.
    if (sj == nullptr) return;
    // The steps go first, while the job can still be walked. Only the step tree changes, so
    // `stack` still marks the job's place for the delete below.
    dropStepRecords(job, label);
    globalScheddJobTreePath.delete_element(stack);
    sj->rel_jobRef(label);

    dprintfx(D_FULLDEBUG, "Send QVR_JOB_DELETE_EVENT for job %s.\n", id.c_str());
    queueDeleteJobEvent(resmgr_id, scheduler_id);
}

void WmDaemon::queueDeleteJobEvent(const string& resmgr_id, const string& scheduler_id) {
    const char* label = "void WmDaemon::queueDeleteJobEvent(const string&, const string&)";
    DeleteJobRmEvent* event = DeleteJobRmEvent::createNew();
    event->jobId(resmgr_id);
    event->schedulerId(scheduler_id);
    // doDeleteJob comes here with the tree lock held, so the order is tree first, registrations
    // second. Code holding the registrations lock must not wait for the tree lock.
    _scheduler_registrations.lock(label);
    _scheduler_registrations.queueEvent(event);
    _scheduler_registrations.unlock(label);
}

// Walks the job's own step list and removes the record filed under each id; the caller holds the
// tree for writing. A step without a record is skipped.
void WmDaemon::dropStepRecords(Job* job, const char* label) {
    JobStepList::cursor_t cursor = nullptr;
    for (Step* step = job->steps()->next(cursor); step != nullptr;
         step = job->steps()->next(cursor)) {
        BT_Path::Levels steps;
        string step_id = step->id();
        ScheddStep* ss = globalScheddStepTreePath.locate_value(steps, &step_id);
        if (ss == nullptr) continue;
        globalScheddStepTreePath.delete_element(steps);
        // Only the tree's reference ends here; a machine or thread that still holds the record
        // keeps it alive.
        ss->rel_stepRef(label);
    }
}

// Purges the proxies, writes the history if asked, then takes the job out of the queue and the
// trees. Only a do_accounting of exactly 1 writes history.
int WmDaemon::terminateJob(Job* job, int do_accounting, bool check_scheduler_id) {
    dprintfx(D_JOB, "TERMINATE_JOB: Job %s is terminating.\n", job->id().c_str());
    if (job->credential() != nullptr) job->credential()->proxyPurge();
    if (do_accounting == 1 && (acctFlags() & A_ON) && jobHistory != nullptr)
        appendStepsToHistory(jobHistory, job);
    // Another scheduler's job leaves here with 0 when the check is asked for: its proxies are
    // purged and its history written, but it stays in the queue and the trees.
    if (check_scheduler_id && job->schedulerId() != OWN_SCHEDULER) return 0;
    // The queue is handled before deleteJob, which may release the job. The result, -1 without a
    // queue, is returned but does not stop the deletion.
    int rc = jobQueue != nullptr ? jobQueue->terminate(*job) : -1;
    deleteJob(job);
    return rc;
}

// Takes the tree lock shared itself, so it must not be called with the tree locked for writing.
void WmDaemon::displayScheddJobTree(const char* label) {
    shareScheddTree(label);
    if (globalScheddJobTree.tree_count() > 0) {
        dprintfx(D_TREEDUMP, "%s: Display ScheddJobTree: \n", label);
        BT_Path::Levels stack;
        for (ScheddJob* sj = globalScheddJobTreePath.locate_first(stack); sj != nullptr;
             sj = globalScheddJobTreePath.locate_next(stack))
            dprintfx(D_TREEDUMP, "Job id: %s \n", sj->_job->id().c_str());
    }
    unlockScheddTree(label);
}

void WmDaemon::displayScheddStepTree(const char* label) {
    // A step's state changes under the step's lock, which is not taken
    // while the tree is held: the steps are gathered first.
    std::vector<ScheddStep*> steps;
    shareScheddTree(label);
    BT_Path::Levels stack;
    for (ScheddStep* ss = globalScheddStepTreePath.locate_first(stack); ss != nullptr;
         ss = globalScheddStepTreePath.locate_next(stack)) {
        // The reference keeps each record valid after the tree is unlocked, so a step deleted
        // meanwhile can still be printed and is released after its line.
        ss->get_stepRef(label);
        steps.push_back(ss);
    }
    unlockScheddTree(label);
    if (!steps.empty()) dprintfx(D_TREEDUMP, "%s: Display ScheddStepTree: \n", label);
    for (ScheddStep* ss : steps) {
        ss->Lock(label);
        dprintfx(D_TREEDUMP, "Step id: %s, State: %s \n", ss->ssid.c_str(),
                 ss->step->stateName());
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
}

void WmDaemon::print_Step(const char* file) {
    const char* label = "void WmDaemon::print_Step(char*)";
    // Without this trace flag nothing is written and no lock is taken.
    if (!dprintf_enabled(D_STREAM)) return;
    string directory = logDirectory();
    if (directory.empty()) {
        dprintfx(D_ALWAYS, "%s: no LOG_DIRECTORY to write %s in.\n", label, file);
        return;
    }
    shareScheddTree(label);
    // An empty tree opens no file. Otherwise the whole dump is written under the shared lock:
    // lookups by step go on, while inserts, deletions and job lookups wait for it to finish.
    if (globalScheddStepTree.tree_count() > 0) {
        FILE* out = DumpFile::open(directory, file);
        if (out != nullptr) {
            BT_Path::Levels stack;
            for (ScheddStep* ss = globalScheddStepTreePath.locate_first(stack); ss != nullptr;
                 ss = globalScheddStepTreePath.locate_next(stack)) {
                string text;
                ss->step->printMe(text);
                fprintf(out, "%s\n", text.c_str());
            }
            fclose(out);
        }
    }
    unlockScheddTree(label);
}
