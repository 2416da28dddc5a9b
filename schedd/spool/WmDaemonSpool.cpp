// Reading the spool stores back at start-up: reservations, then jobs (the
// scan, the file sweep, each job's recovery, every step filed again), then
// fair-share data, each after the migration of a store of the previous
// release. Runs on the main thread before any listener opens; a store that
// cannot be read ends the daemon (28) with no lock held.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "ScheddWorkers.h"
#include "util/NotImplemented.h"
#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "job/StepVars.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"
#include "util/FairShareData.h"
#include "util/FairShareHashtable.h"
#include "util/FairShareQueue.h"
#include "util/JobQueue.h"
#include "util/ReservationQueue.h"

namespace {

const char* const OWN_SCHEDULER = "_Quiverstak_scheduler_ID_";
const DebugFlags D_RESERVATION_SCAN = D_RESERVATION | D_STORE;
const DebugFlags D_RESERVATION_ADDED = D_RESERVATION | (DebugFlags)0x4000000ULL;

// Steps read back Idle by the scan under way: one line for them all, the
// step's own under D_JOB. The main thread alone reads the spool back.
int idleStepsReadBack = 0;

// A stat() that fails for whatever reason counts as "not there", not just a missing file.
bool exists(const string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The old-format pair of a store in the spool: "<base>.pag", "<base>.dir".
struct OldSpool {
    string pag, dir;
    OldSpool(const string& spool, const char* base)
        : pag(spool + "/" + base + ".pag"), dir(spool + "/" + base + ".dir") {}
    // Half a pair is enough to count as an old store, so both files must go or the migration would
    // run again at the next start.
    bool found() const { return exists(pag) || exists(dir); }
    void remove() const {
        unlink(pag.c_str());
        unlink(dir.c_str());
    }
};

}  // namespace

// Callback of scan_old_spool(): writes one decoded job into the current store and nothing else.
// The job is not put on spool_list here; readJobQueue() gets it from its scan of the current
// store, together with the jobs that were already there.
int WmDaemon::jobFromOldSpool(Job* job) {
    int rc = theWmDaemon->jobQueue->store(job);
    if (rc < 0)
        dprintfx(D_ALWAYS,
                 "Unable to store job %s from previous spool into the current job spool. The job "
                 "must be discarded.\n",
                 job->id().c_str());
    // Gives back the reference that came with the job, whether or not it was stored. It comes last
    // because it may free the job, whose id the log line above still needs.
    job->rel_ref("int WmDaemon::jobFromOldSpool(Job*)");
    return rc;
}

// Same pattern as jobFromOldSpool(): store, log a failure, release, return the result of the
// store. The reservation tree is not touched, which is why the migration can run before the tree
// lock is taken.
int WmDaemon::reservationFromOldSpool(Reservation* reservation) {
    int rc = theWmDaemon->reservationQueue->store(reservation);
    if (rc < 0)
        dprintfx(D_ALWAYS,
                 "Unable to store reservation %s from previous spool into the current reservation "
                 "spool. The reservation must be discarded.\n",
                 reservation->id().c_str());
    reservation->rel_ref("int WmDaemon::reservationFromOldSpool(Reservation*)");
    return rc;
}

// The table parameter has no name because nothing is filed in it here. The data go to the current
// store, and readFairShareQueue() has the table load itself from there once the migration is over.
int WmDaemon::fairsharedataFromOldSpool(FairShareData* data, FairShareHashtable*) {
    int rc = theWmDaemon->fairshareQueue->store(*data);
    if (rc < 0)
        dprintfx(D_ALWAYS,
                 "Unable to store FairShareData %s from previous spool into the current fairshare "
                 "spool. The FairShareData must be discarded.\n",
                 data->name().c_str());
    data->rel_ref("int WmDaemon::fairsharedataFromOldSpool(FairShareData*, FairShareHashtable*)");
    return rc;
}

// A negative count of the old scan logs `failure`; numbering goes on after
// the old store's and both old files go, so it happens once.
static void finishMigration(ObjectQueue* store, int count, const char* failure,
                            const OldSpool& old) {
    if (count < 0) dprintfx(D_ALWAYS, "%s", failure);
    // The framework never lowers the counter, whatever the count.
    store->setNextID(count - 1);
    old.remove();
}

// The migration comes first, so that the one scan of the current store also returns what was moved
// over from the old one. The tree lock is held across the whole scan because
// reservationFromSpool() looks up and inserts without taking it.
void WmDaemon::readReservationQueue() {
    const char* label = "void WmDaemon::readReservationQueue()";
    OldSpool old(spoolDirectory(), ReservationQueue::oldBase());
    if (old.found()) {
        dprintfx(D_ALWAYS,
                 "A reservation spool from a previous version of Quiverstack has been found. "
                 "Migrating data to the new spool format.\n");
        int count = reservationQueue->scan_old_spool(reservationFromOldSpool);
        finishMigration(reservationQueue, count,
                        "SPOOL ERROR: Not all Reservation data could be migrated from the previous "
                        "spool.\n",
                        old);
    }
    lockScheddReservationTree(label);
    dprintfx(D_RESERVATION, "RES: Calling WmDaemon::readReservationQueue\n");
    if (reservationQueue->scan(reservationFromSpool) == -1) {
        dprintfx(D_ALWAYS,
                 "SPOOL ERROR: failed to read reservation data from spool due to spool eror. "
                 "\nThis process will exit now.\n");
        unlockScheddReservationTree(label);
        exit(28);
    }
    dprintfx(D_RESERVATION_SCAN, "RES: %s: Reservation Queue scanned\n", label);
    unlockScheddReservationTree(label);
}

int WmDaemon::reservationFromSpool(Reservation* reservation) {
    WmDaemon* d = theWmDaemon;
    BT_Path::Levels stack;
    string id = reservation->id();
    // A lookup that finds nothing leaves in `stack` the path to the place where the id belongs,
    // and insert_element() below uses that path. Nothing may change the tree between the two
    // calls.
    if (d->globalScheddReservationTreePath.locate_value(stack, &id) != nullptr) {
        // A second copy of the id: the first one is kept.
        reservation->rel_ref("static int WmDaemon::reservationFromSpool(Reservation*)");
        return 0;
    }
    // The scan's reference becomes the tree's.
    d->globalScheddReservationTreePath.insert_element(stack, reservation);
    dprintfx(D_RESERVATION_ADDED,
             "RES: WmDaemon::reservationFromSpool: Reservation %s has been added to "
             "globalScheddReservationTreePath(size=%d).\n",
             id.c_str(), (int)d->globalScheddReservationTree.tree_count());
    return 0;
}

// Takes out of spool_list the jobs still flagged SCHEDD_ARRIVING and keeps the others in their
// order: A, B (arriving), C becomes A, C. It must run after the scan has filled the list and
// before the file sweep and the filing loop, so that neither of them meets a job whose files never
// fully arrived.
void WmDaemon::dropArrivingJobs() {
    const char* label = "void WmDaemon::dropArrivingJobs()";
    UiList<Job> kept;
    while (spool_list.size() > 0) {
        Job* job = spool_list.delete_first();
        WmJob* wj = dynamic_cast<WmJob*>(job);
        // An entry that is not a WmJob has no such flag to test, so it is kept.
        if (wj == nullptr || (wj->scheddFlags() & WmJob::SCHEDD_ARRIVING) == 0) {
            kept.insert_last(job);
            continue;
        }
        dprintfx(D_ALWAYS,
                 "%s: Job %s was cut off before its files were in the spool; it is removed with "
                 "its files.\n",
                 label, job->id().c_str());
        // A failure is only logged: the job still leaves the list and is released, so it is not
        // filed in this run even if its record stays in the store.
        if (jobQueue->terminate(*job) < 0)
            dprintfx(D_ALWAYS, "%s: Cannot remove job %s from the job store.\n", label,
                     job->id().c_str());
        job->rel_ref(label);
    }
    while (kept.size() > 0) spool_list.insert_last(kept.delete_first());
}

// Only collects the job; the scan's reference passes to the list. Filing waits until the whole
// store has been read, because the cut-off jobs and the leftover files are dealt with first.
int WmDaemon::jobFromSpool(Job* job) {
    theWmDaemon->spool_list.insert_last(job);
    return 0;
}

// Each stage needs the one before it: migration feeds the scan, the scan fills spool_list, the
// cut-off jobs leave the list, the spool files are swept, each remaining job is filed and
// recovered, and only then are all steps requeued. Moving the requeue into the loop would let
// steps be requeued while other jobs are not yet filed.
void WmDaemon::readJobQueue() {
    const char* label = "void WmDaemon::readJobQueue()";
    dprintfx(D_COMMAND, "Reading job queue\n");
    while (spool_list.size() > 0) spool_list.delete_first()->rel_ref(label);

    OldSpool old(spoolDirectory(), JobQueue::oldBase());
    if (old.found()) {
        dprintfx(D_ALWAYS,
                 "A job spool from a previous version of Quiverstack has been found. Migrating "
                 "data to the new spool format.\n");
        int count = jobQueue->scan_old_spool(jobFromOldSpool);
        finishMigration(jobQueue, count,
                        "SPOOL ERROR: Not all Job data could be migrated from the previous spool.\n",
                        old);
    }
    if (jobQueue->scan(jobFromSpool) == -1) {
        dprintfx(D_ALWAYS,
                 "SPOOL ERROR: failed to read job data from spool due to spool error. This process "
                 "will exit now.\n");
        exit(28);
    }
    dropArrivingJobs();
    // A failed sweep does not stop the start-up, unlike a failed scan; it shows only under
    // D_FULLDEBUG.
    if (removeJobFilesFromSpool() != 0)
        dprintfx(D_FULLDEBUG, "%s: Error during recovery processing of jcf and executable files.\n",
                 label);
    // Taken between the removal of the cut-off jobs and the loop that empties the list: five jobs
    // read with one cut off are logged as 4.
    int count = spool_list.size();
    // recoverStep() adds one for each idle step during the loop below, so the total is complete
    // only after it.
    idleStepsReadBack = 0;
    while (spool_list.size() > 0) {
        Job* job = spool_list.delete_first();
        doScanQueueJob(job);
        // The job's records hold it now (or it stays in the store only).
        job->rel_ref(label);
    }
    dprintfx(D_ALWAYS, "%s: %d steps are read back Idle.\n", label, idleStepsReadBack);
    dprintfx(D_STORE, "%s: Job Queue scanned -- Job count = %d\n", label, count);
    dprintfx(D_COMMAND, "Done reading job queue\n");
    requeueAllSteps();
    dprintfx(D_COMMAND, "Done requeuing all steps\n");
}

void WmDaemon::readFairShareQueue() {
    OldSpool old(spoolDirectory(), FairShareQueue::oldBase());
    if (old.found()) {
        dprintfx(D_ALWAYS,
                 "A fairshare spool from a previous version of Quiverstack has been found. "
                 "Migrating data to the new spool format.\n");
        int count =
            fairshareQueue->scan_old_spool(fairsharedataFromOldSpool, globalScheddFairShareHashtable);
        finishMigration(fairshareQueue, count,
                        "SPOOL ERROR: Not all FairShareData objects could be migrated from the "
                        "previous spool.\n",
                        old);
    }
    // The table receives the address of the daemon's queue pointer, not the pointer itself. This
    // must come before readFairShareQueue() below, which takes no argument and so relies on what
    // was set here.
    globalScheddFairShareHashtable->fshQueue(&fairshareQueue);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: fairShareQueue = %x, &fairShareQueue = %x\n",
             (unsigned)(uintptr_t)fairshareQueue, (unsigned)(uintptr_t)&fairshareQueue);
    if (!globalScheddFairShareHashtable->readFairShareQueue()) {
        dprintfx(D_ALWAYS,
                 "SPOOL ERROR: failed to read fairshare data from spool due to spool error. This "
                 "process will exit now.\n");
        exit(28);
    }
}

// Files the job, then recovers its steps one at a time. The caller keeps its own reference
// throughout and releases it afterwards, so the early return has nothing to give back.
void WmDaemon::doScanQueueJob(Job* job) {
    const char* label = "void WmDaemon::doScanQueueJob(Job*)";
    WmJob* wm_job = static_cast<WmJob*>(job);
    if (insertJob(wm_job, 1) != 0) {
        // A repeated id: the job stays in the store with its files, unfiled.
        dprintfx(D_ALWAYS,
                 "doScanQueueJob: Job %s read back from the spool cannot be filed; it is kept in "
                 "the spool.\n",
                 job->id().c_str());
        return;
    }
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        WmStep* step = static_cast<WmStep*>(s);
        if (step->dispatchTime() != 0)
            dprintfx(D_JOB, "doScanQueue: Step %s was dispatched at %s.\n", step->id().c_str(),
                     NLS_Time_r(step->dispatchTime()).c_str());
        // Finds the record filed for this step and returns it with a reference, given back below.
        // A step without a record skips the recovery, but its job key is still looked at.
        ScheddStep* ss = findStep(step->id(), label);
        if (ss != nullptr) {
            recoverStep(ss);
            ss->rel_stepRef("doScanQueueStep");
        }
        // Records the key only for a parallel step whose job carries another scheduler's id;
        // serial steps and jobs under OWN_SCHEDULER are passed over.
        if (step->parallelMode() == Step::PARALLEL && job->schedulerId() != OWN_SCHEDULER)
            job_keys.recordJobKey(step, step->jobKey());
    }
}

// Brings one step back to where it was before the restart, under its lock from start to end. The
// usages and the migration flag are restored first, then the machines are gone through, and last
// comes at most one follow-up: replaying a machine failure, sending RmStartdFilesTx for an ended
// step, or verifying a step whose state lies in one of the two ranges below.
void WmDaemon::recoverStep(ScheddStep* ss) {
    WmStep* step = ss->step;
    ss->Lock("doScanQueueStep");
    // A decoded Status holds a copy of its dispatch usage: link it to the
    // machine usage's own before new usage is added.
    step->resetDispatchUsages();
    // The migrating flag is not stored; a step keeps its from hosts until
    // its migration data are removed, so they tell that one is under way.
    if (step->_migrate_from_hosts.size() > 0) {
        step->migrationInProgress(1);
        step->refreshMigrationMachineList();
    }
    Status::state_code state = step->establishMachineState();
    // Read once before the loop, so that every machine gets the same answer even if
    // initDispatchUsage() adds a usage for the first one.
    bool first_dispatch = step->machineUsages().empty();
    bool pending_failure =
        (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_PENDING_MACHFAILURE) != 0;
    QvMachine* failed = nullptr;
    for (int i = 0; i < ss->machineCount(); i++) {
        QvMachine* machine = ss->machineAt(i);
        Status* status = ss->statusOf(machine);
        if (status == nullptr) continue;
        ss->initDispatchUsage(machine, status, first_dispatch);
        // The flag decides what the loop looks for. With statuses IDLE, MACHINE_DOWN, MACHINE_DOWN
        // and the flag set, `failed` becomes the second machine and nothing is requeued; without
        // the flag, the first machine goes to requeueStep() and the two that are down are left as
        // they are.
        if (pending_failure) {
            if (failed == nullptr && status->state() == Status::STATE_MACHINE_DOWN) failed = machine;
        } else if (status->state() == Status::STATE_IDLE) {
            ss->requeueStep(dynamic_cast<ScheddMachine*>(machine), status, state);
        }
    }
    // A restart of a full queue would write a line per waiting step.
    bool idle = step->state() == Step::STATE_IDLE;
    if (idle) idleStepsReadBack++;
    dprintfx(idle ? D_JOB : D_ALWAYS, "doScanQueueJob: Step %s is marked %s.\n", ss->ssid.c_str(),
             step->stateName());
    // Read after the loop, since requeueStep() may have changed the state, and kept in one
    // variable so that the tests below all judge the same value.
    Step::state_code s = step->state();
    if (failed != nullptr) {
        // The failed machine's status replayed on a thread of its own, which
        // takes the step lock once this one is given back.
        step->stepVars()->flags(step->stepVars()->flags() &
                                ~StepVars::STEPVARS_FLAG_PENDING_MACHFAILURE);
        // This reference is for the thread. It is taken before the start because the thread may
        // run before start() returns; if no thread starts, the negative result leads to its
        // release below.
        ss->get_stepRef("startJobStatusCommand");
        int rc = ScheddWorkers::start(startJobStatusCommand, ss, failed, Thread::UNCONTROLLED_THREAD,
                               "WmDaemon::startJobStatusCommand");
        if (rc < 0) {
            dprintfx(D_ALWAYS, "doScanQueueJob: Cannot start thread to update status for step %s.  rc = %d\n",
                     ss->ssid.c_str(), rc);
            ss->rel_stepRef("startJobStatusCommand");
        } else {
            dprintfx(D_JOB,
                     "doScanQueueJob: Thread TI-%d successfully started to perform "
                     "jobStatusCommand.\n",
                     rc);
        }
    } else if ((s == Step::STATE_COMPLETED || s == Step::STATE_REMOVED) && ss->machineCount() > 0) {
        // Reached only while the ended step still lists machines; with none there is no node to
        // send the command to.
        Vector<string> machines = step->getStartdNodes();
        Vector<string> not_sent;
        sendHierJobCmd(ss->ssid, RmStartdFilesTx, machines, &not_sent, step->dispatchTime(), nullptr);
    } else if ((s >= Step::STATE_PENDING && s <= Step::STATE_VACATE_PENDING) ||
               (s >= Step::STATE_PREEMPTED && s <= Step::STATE_RESUME_PENDING)) {
        // The two ranges include both ends and depend on the order of the values in Step's
        // enumeration. A state added inside one of them is verified here as well, while a state
        // between VACATE_PENDING and PREEMPTED gets no follow-up.
        verifyJobStatus(ss);
    }
    ss->UnLock("WmDaemon::doScanQueueStep");
}

// Works in two passes. The first copies the step pointers under the shared tree lock, the second
// handles each step under its own lock only, so that the tree lock is never held while waiting for
// a step or inside requeueStep(). INITIALIZING is cleared under the step lock just before the
// requeue.
void WmDaemon::requeueAllSteps() {
    const char* label = "void WmDaemon::requeueAllSteps()";
    std::vector<ScheddStep*> steps;
    shareScheddTree(label);
    BT_Path::Levels stack;
    for (ScheddStep* ss = globalScheddStepTreePath.locate_first(stack); ss != nullptr;
         ss = globalScheddStepTreePath.locate_next(stack)) {
        // Keeps the step alive between the release of the tree lock and its turn in the second
        // pass, which gives the reference back after unlocking the step.
        ss->get_stepRef(label);
        steps.push_back(ss);
    }
    unlockScheddTree(label);
    for (ScheddStep* ss : steps) {
        ss->Lock(label);
        ss->flags &= ~INITIALIZING;
        requeueStep(ss, ss->step->state());
        for (int i = 0; i < ss->machineCount(); i++) {
            Status* status = ss->statusOf(ss->machineAt(i));
            if (status == nullptr) continue;
            Status::EnergyFigures e = status->energy();
            dprintfx(D_JOB, "%s: DB file data power = %10.2f, gips = %10.2f, gbs = %10.2f, cpi = %10.2f\n",
                     label, e.power, e.gips, e.gbs, e.cpi);
            // The figures read back become the previous ones, so that later readings have this
            // start as their base.
            status->previousEnergy(e);
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
}
