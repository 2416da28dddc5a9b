// How the job-queue daemon ends: its signals and the orderly shutdown that
// tells the central manager and the resource manager, stops serving and
// releases what it holds in memory (the stores keep it on disk).
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "HoldPoint.h"
#include "JobHistoryFile.h"
#include "ReservationHistoryFile.h"
#include "ScheddJob.h"
#include "ScheddShutdownOutboundTransaction.h"
#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "WmJob.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "thread/Condition.h"
#include "thread/Env.h"
#include "thread/LockTrace.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/FairShareHashtable.h"
#include "util/FairShareQueue.h"
#include "util/JobQueue.h"
#include "util/Printer.h"
#include "util/RASModule.h"
#include "util/ReservationQueue.h"

namespace {

// How long the shutdown waits for the worker threads that run.
const int WORKERS_WAIT_MS = 60000;
// How long it waits for each notice to a manager.
const int NOTICE_WAIT_MS = 10000;

// The delivery of one notice, posted by the transaction (v) after its one
// attempt. A manager that stops at the same moment can leave the queue
// waiting for an answer to a transaction ahead of the notice that never
// comes, so the shutdown waits a bounded time only.
class NoticeDelivery : public Semaphore {
public:
    NoticeDelivery() : Semaphore(0, 0), posted_cnd(mtx) {}
    int v() override {
        MutexLock hold(mtx);
        posted = true;
        posted_cnd.broadcast();
        return 0;
    }
    // True once posted, false when `ms` passed first.
    bool waitFor(int ms) {
        int64_t deadline = Env::current().monotonicMs() + ms;
        MutexLock hold(mtx);
        while (!posted) {
            int64_t left = deadline - Env::current().monotonicMs();
            if (left <= 0) return false;
            posted_cnd.timed_wait((int)left);
        }
        return true;
    }

private:
    Mutex mtx;  // guards posted
    Condition posted_cnd;
    bool posted = false;
};

}  // namespace

void WmDaemon::set_sigs() {
    registerSignal(SIGQUIT);
    registerSignal(SIGINT);
    registerSignal(SIGTERM);
    registerSignal(SIGHUP);
    registerSignal(SIGUSR2);
    Thread::ignore_signal(SIGPIPE);
}

void WmDaemon::signalShutdown(const char* line) {
    dprintfx(D_JOB, "%s", line);
    shutdown();
}

void WmDaemon::handleSigterm() { signalShutdown("SIGTERM occurred, exiting.\n"); }
void WmDaemon::handleSigquit() { signalShutdown("SIGQUIT occurred, exiting.\n"); }
void WmDaemon::handleSigint() { signalShutdown("SIGINT occurred, exiting.\n"); }

void WmDaemon::exit(int rc) {
    exitcode.store(rc);
    shutdown();
}

void WmDaemon::notifyShutdown(int (QvNetProcess::*queue)(OutboundTransAction*),
                              QV_RouteDaemon to) {
    // Never freed: the transaction may post it after the wait (both its
    // do_command and its reInit can), and the process ends soon after.
    NoticeDelivery* delivered = new NoticeDelivery();
    OutboundTransAction* notice = new ScheddShutdownOutboundTransaction(delivered, to);
    // Not queued (no such manager known): nothing to wait for.
    if (!(this->*queue)(notice) || delivered->waitFor(NOTICE_WAIT_MS)) return;
    dprintfx(D_ALWAYS, "%s: the shutdown notice to the %s was not delivered within %d seconds; going on.\n",
             myName(), to == QV_XactCM ? "central manager" : "resource manager", NOTICE_WAIT_MS / 1000);
}

void WmDaemon::stopTimers() {
    context_timer.update_interval(0);
    ckpt_cleanup_timer.update_interval(0);
    context_timer.wait_till_inactive();
    ckpt_cleanup_timer.wait_till_inactive();
    // The scale-across timers' threads would wait out their timeouts.
    WmStep::cancelAllSATimers();
}

void WmDaemon::shutdown() {
    const char* label = "virtual void WmDaemon::shutdown()";
    int code = exitcode.load();
    if (shutting_down.exchange(1) != 0) {
        // A second request while the first one runs.
        fflush(nullptr);
        _exit(code);
    }
    dprintfx(D_ALWAYS, "%s shutting down now.\n", myName());
    // No worker starts from here on; those that run are waited for below.
    ScheddWorkers::close();
    HoldPoint::releaseHolds();

    notifyShutdown(&QvNetProcess::queueCollector, QV_XactCM);
    notifyShutdown(&QvNetProcess::queueResourceManager, QV_XactResd);

    QvNetProcess::shutdown();
    wakeUpListenSockets();
    // The listeners' connections may wait for a shared hold, and a timer's
    // action holds one: give ours up while they end. The timers are stopped
    // here so that none uses a store or a record released below.
    SemaphoreConfig::unlockConfig(label);
    waitForListenSockets();
    stopTimers();
    bool idle = ScheddWorkers::waitIdle(WORKERS_WAIT_MS);
    SemaphoreConfig::lockConfigWrite(label);
    if (!idle) {
        // A worker may still use any record: leave them all to the exit.
        dprintfx(D_ALWAYS, "%s: %d worker threads still run after %d seconds; exiting without freeing the "
                           "records.\n",
                 label, ScheddWorkers::running(), WORKERS_WAIT_MS / 1000);
        fflush(nullptr);
        _exit(code);
    }

    dprintfx(D_ALWAYS, "%s: schedd shutting down with %d jobs on the queue.\n", label,
             (int)globalScheddJobTree.tree_count());
    // No listener or timer runs any more and the configuration lock is held
    // for write: the trees are emptied without their lock.
    BT_Path::Levels jobs;
    for (ScheddJob* sj = globalScheddJobTreePath.locate_last(jobs); sj != nullptr;
         sj = globalScheddJobTreePath.locate_last(jobs)) {
        if (sj->_job != nullptr) dropStepRecords(sj->_job, label);
        // The step tree's changes leave this tree's position as it was.
        globalScheddJobTreePath.delete_element(jobs);
        sj->rel_jobRef(label);
    }

    delete jobQueue;
    jobQueue = nullptr;

    const char* tree = "globalScheddReservationTreeLock in virtual void WmDaemon::shutdown()";
    SEM_WRITE_LOCK(globalScheddReservationTreeLock, tree);
    dprintfx(D_ALWAYS, "RES: %s: schedd shutting down with %d reservations on the queue.\n", label,
             (int)globalScheddReservationTree.tree_count());
    BT_Path::Levels levels;
    for (Reservation* r = globalScheddReservationTreePath.locate_last(levels); r != nullptr;
         r = globalScheddReservationTreePath.locate_last(levels)) {
        globalScheddReservationTreePath.delete_element(levels);
        r->rel_ref(label);
    }
    SEM_UNLOCK(globalScheddReservationTreeLock, tree);

    delete reservationQueue;
    reservationQueue = nullptr;

    if (fairshareQueue != nullptr) {
        globalScheddFairShareHashtable->update_all(label, 0);
        delete fairshareQueue;
        fairshareQueue = nullptr;
    }

    HistoryFile::discard(jobHistory);
    HistoryFile::discard(reservationHistory);

    dprintfx(D_ALWAYS, "Shutdown completed. Exiting now.\n");
    RASModule* ras = RASModule::getDefRASModule();
    if (ras != nullptr) {
        ras->finalize();
        ras->rel_ref();
    }
    Printer* printer = Printer::getDefPrinter();
    if (printer != nullptr) {
        if (code != 0) printer->dumpLogsToFile();
        printer->disablePrint();
        printer->rel_ref();
    }
    fflush(nullptr);
    _exit(code);
}
