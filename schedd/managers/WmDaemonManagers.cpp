// What the job-queue daemon tells the central manager and the resource
// manager, and its timers.
#include <vector>

#include "util/NotImplemented.h"
#include "ResetCMOutboundTransaction.h"
#include "ResetResMgrOutboundTransaction.h"
#include "ScheddJob.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "SendQvMachineOutboundTransaction.h"
#include "WmJob.h"
#include "config/QvMachine.h"
#include "fwork/CMStreamQueue.h"
#include "fwork/QvStream.h"
#include "util/FairShare.h"
#include "util/FairShareHashtable.h"
#include "util/JobQueue.h"
#include "WmDaemon.h"
#include "config/QvMCluster.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "util/Dprintf.h"

namespace {
// Timers count milliseconds in an int.
int milliseconds(int seconds) {
    // 2147483647 / 1000 is 2147483, the largest number of seconds whose product still fits.
    // 3000000 seconds are cut to 2147483 and give 2147483000, where the plain product would
    // overflow.
    const int most = 2147483647 / 1000;
    return (seconds > most ? most : seconds) * 1000;
}
}  // namespace

void WmDaemon::resetCM() { queueNegotiator(new ResetCMOutboundTransaction()); }

// Returns 0 when there is no transaction or no central manager, otherwise what the queue's enQueue
// returns. The transaction is handed over in either case, so the caller must not use it
// afterwards.
int WmDaemon::queueJobUpdateToNegotiator(OutboundTransAction* t) {
    const char* label = "int WmDaemon::queueJobUpdateToNegotiator(OutboundTransAction*)";
    if (t == nullptr) return 0;
    if (Machine* cm = centralManager()) return negotiator_job_update_queue->enQueue(t, cm);
    dprintfx(D_ALWAYS | D_CATALOG, 29, 66,
             "%1$s: 2539-436 Cannot find central manager.\n\tUnable to queue command (%2$d) to "
             "central manager.\n",
             dprintf_command(), t->getCommand());
    dprintfx(D_ALWAYS | D_CATALOG, 29, 20,
             "%1$s: Verify configuration files and reconfigure this daemon.\n", dprintf_command());
    // Taken like the framework's queue operations take theirs.
    t->get_ref(label);
    // The transaction may be gone after this release, so its command number is logged before.
    t->rel_ref(label);
    return 0;
}

void WmDaemon::resetResMgr() { queueResourceManager(new ResetResMgrOutboundTransaction(&job_keys)); }

// Null when there is no local machine or when it is not a QvMachine; callers must test for it.
QvMachine* WmDaemon::ownMachine() { return dynamic_cast<QvMachine*>(localMachine()); }

string WmDaemon::ownMachineName() {
    Machine* me = localMachine();
    return me != nullptr ? me->getName() : string();
}

void WmDaemon::updateQvMachine() {
    QvMachine* me = ownMachine();
    if (me == nullptr) return;
    int total = (int)stepCount();
    // All counters are copied under one hold of the count lock, so that the record does not mix
    // values from before and after a change made under that lock.
    countLock("WmDaemon::updateQvMachine");
    me->schedd_completed = jobsCompleted;
    me->schedd_held = jobsHeld;
    me->schedd_idle = jobsIdle;
    me->schedd_not_run = jobsNotRun;
    me->schedd_pending = jobsPending;
    me->schedd_remove_pending = jobsRemovePending;
    me->schedd_removed = jobsRemoved;
    me->schedd_running = jobsRunning;
    me->schedd_starting = jobsStarting;
    me->schedd_unexpanded = jobsUnexpanded;
    me->schedd_state = getScheddState();
    me->schedd_total_jobs = total;
    countUnLock("WmDaemon::updateQvMachine");
    if (total != 0) {
        dprintfx(D_ALWAYS, "updateQvMachine: Total job steps in ScheddTree: %d\n", total);
        displayScheddStepTree("updateQvMachine");
    }
}

void WmDaemon::updateCentralManager() {
    // The refresh must come first: the transaction codes the machine record in its constructor,
    // and counts updated later would not be in it.
    updateQvMachine();
    if (QvMachine* me = ownMachine()) queueCollector(new SendQvMachineOutboundTransaction(me));
}

void WmDaemon::updateResourceManager() {
    updateQvMachine();
    if (QvMachine* me = ownMachine())
        queueResourceManager(new SendQvMachineResMgrOutboundTransaction(me));
}

// Returns -1 when there is no job queue, so a caller must check the number before using it.
int WmDaemon::createCluster() {
    // The store hands numbers out in order under its own mutex and makes
    // each durable before it returns; the trees are not involved, so the
    // sync of a new number block stops no tree reader or writer.
    return jobQueue != nullptr ? jobQueue->getNextID() : -1;
}

// Works in two passes: the jobs are collected with a reference each under the tree lock, then
// routed after it is released. A slow receiver therefore does not hold up the tree. Returns the
// number of jobs routed.
int WmDaemon::sendAllJobs(QvStream& stream) {
    const char* label = "int WmDaemon::sendAllJobs(QvStream&)";
    std::vector<ScheddJob*> jobs;
    lockScheddTree(label);
    BT_Path::Levels cursor;
    for (ScheddJob* sj = globalScheddJobTreePath.locate_first(cursor); sj != nullptr;
         sj = globalScheddJobTreePath.locate_next(cursor)) {
        // Jobs with another scheduler id are left out of the list and so of the count.
        if (sj->_job->schedulerId() != "_Quiverstak_scheduler_ID_") continue;
        // Taken while the tree is still locked, so that a job removed from the tree afterwards
        // stays valid until the second pass is done with it.
        sj->get_jobRef(label);
        jobs.push_back(sj);
    }
    unlockScheddTree(label);
    int sent = 0;
    bool ok = true;
    for (ScheddJob* sj : jobs) {
        // After the first failure nothing more is routed, but the loop runs on to give back the
        // references. If the third of 5 jobs fails, sent is 2 and all 5 references are released.
        if (ok) {
            // The shared lock keeps the job from changing while it is coded and is held for one
            // job at a time.
            sj->ShareLock(label);
            stream.encode();
            stream.routeFlag(0x23000019);
            ok = sj->_job->route(stream) != 0;
            sj->UnLock(label);
            if (ok) sent++;
        }
        sj->rel_jobRef(label);
    }
    // With fair share on, the usage table is queued after the jobs. With it off, the table is only
    // marked, and a later interval answer that turns fair share on sends it.
    if (FairShare::isOn()) {
        queueNegotiator(new SendFairShareDataOutboundTransaction(globalScheddFairShareHashtable));
    } else if (!globalScheddFairShareHashtable->waitToBeSent()) {
        globalScheddFairShareHashtable->waitToBeSent(true);
        dprintfx(D_FAIRSHARE, "FAIRSHARE: wait_to_be_sent is set to %s in %s\n", "true",
                 globalScheddFairShareHashtable->fshName().c_str());
    }
    return sent;
}


void WmDaemon::requestRemoteCMContacts() {
    const char* label = "void WmDaemon::requestRemoteCMContacts()";
    if (!multiclusterEnabled() || QvConfig::this_cluster == nullptr) return;
    QvMCluster* local = QvConfig::this_cluster->getMCluster();
    if (local == nullptr) return;
    // The main cluster's daemon reports each scale-across step to every
    // participating cluster's central manager, each on its own queue.
    if (local->isScaleAcrossMain()) {
        for (const string& name : local->remoteClusterNames()) {
            QvMCluster* remote = local->remoteCluster(name);
            // A name whose cluster is not found is skipped; there is no reference to give back in
            // that case.
            if (remote == nullptr) continue;
            // Reachable from now on, until its failure is reported (187).
            if (remote->requestRemoteCMContact(negotiatorPort())) startClusterUpThread(remote);
            remote->rel_ref(label);
        }
    }
    // Gives back the reference from getMCluster, also when this cluster is not the main one and
    // the loop was skipped.
    local->rel_ref(label);
}

void WmDaemon::init_wakeup_timers() {
    int interval = scheddInterval();
    if (interval != 0) {
        dprintfx(D_ALWAYS, "init_wakeup_timers: Set SCHEDD_INTERVAL to %d.\n", interval);
    } else {
        // An interval of 0 counts as not set; the 120 seconds used instead become 120000 for the
        // timer.
        interval = 120;
        dprintfx(D_ALWAYS, "init_wakeup_timers: Using default SCHEDD_INTERVAL %d.\n", interval);
    }
    context_timer.update_interval(milliseconds(interval));

    int cleanup = ckptCleanupInterval();
    // Values below 1 give the timer the interval 0 and return before the wakeup, so no clean-up is
    // started from here.
    if (cleanup < 1) {
        ckpt_cleanup_timer.update_interval(0);
        return;
    }
    dprintfx(D_ALWAYS, "init_wakeup_timers: Set CKPT_CLEANUP_INTERVAL to %d.\n", cleanup);
    // The new interval is set before the wakeup, so that the timer already has it when the first
    // clean-up is triggered.
    ckpt_cleanup_timer.update_interval(milliseconds(cleanup));
    // A clean-up runs right after start-up and after each reconfiguration.
    ckpt_cleanup_timer.wakeup();
}
