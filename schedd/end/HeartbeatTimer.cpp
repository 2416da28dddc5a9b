/*
 * Checks that a job's submitting process still accepts connections, and has the job completed when
 * it does not. The constructor copies what the probes need, so they do not go back to the
 * ScheddJob. IntervalAction then probes through connectToAPI and lengthens the interval by count;
 * a probe that fails for good hands the job to forceCompleteThread.
 */
#include "HeartbeatTimer.h"

#include <unistd.h>

#include <cstring>

#include "ScheddJob.h"
#include "ScheddWorkers.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "thread/BlockingScope.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

const int HeartbeatTimer::RETRY_PAUSES[2] = {1, 2};

HeartbeatTimer::HeartbeatTimer(ScheddJob* sj) {
    if (sj == nullptr) {
        dprintfx(D_ALWAYS,
                 "heartbeatAPI: NULL ScheddJob received as input. Heartbeating will not take "
                 "place.\n");
        return;
    }
    WmJob* job = sj->_job;
    if (job == nullptr) {
        dprintfx(D_ALWAYS,
                 "heartbeatAPI: Unable to obtain job from ScheddJob. Heartbeating will not take "
                 "place.\n");
        return;
    }
    wm = dynamic_cast<QvMachine*>(Machine::get_machine(job->submitHost().c_str()));
    // Also null when the machine found is not a QvMachine. The id is still set below, so
    // IntervalAction returns at its wm check and leaves the interval as it is.
    if (wm == nullptr)
        dprintfx(D_ALWAYS,
                 "heartbeatAPI: Unable to obtain machine for %s. Heartbeating will not take place "
                 "for job %s.\n",
                 job->submitHost().c_str(), job->id().c_str());
    jid = job->id();
    port = job->apiPort();
    q_date = job->submitTime();
}

HeartbeatTimer::~HeartbeatTimer() {
    // Zero goes first, so that an action starting late returns at once; the wait then lets a
    // running one finish before jid and the other members are destroyed.
    update_interval(0);
    wait_till_inactive();
}

void HeartbeatTimer::IntervalAction() {
    if (getInterval() == 0) return;
    if (jid.empty()) {
        update_interval(NO_JOB_INTERVAL_MS);
        return;
    }
    if (wm == nullptr) return;
    connectToAPI();
    heartbeat_count++;
    // The count starts at 1 and rises after failed probes too, so the 14th probe brings it to 15.
    // Each equality matches once; past 42 the interval stays.
    if (heartbeat_count == 15) {
        dprintfx(D_FULLDEBUG, "HeartbeatTimer: Updating heartbeat interval to 2 minutes.\n");
        update_interval(120000);
    } else if (heartbeat_count == 30) {
        dprintfx(D_FULLDEBUG, "HeartbeatTimer: Updating heartbeat interval to 5 minutes.\n");
        update_interval(300000);
    } else if (heartbeat_count == 42) {
        dprintfx(D_FULLDEBUG,
                 "HeartbeatTimer: Setting heartbeat interval to maximum of 10 minutes.\n");
        update_interval(600000);
    }
}

void HeartbeatTimer::connectToAPI() {
    for (int attempt = 0;; attempt++) {
        if (wm->attemptConnection("API", port, SockStream) == 0) return;
        if (attempt == 2) break;
        int pause = RETRY_PAUSES[attempt];
        dprintfx(D_CATALOG | 0x8, 29, 21, "%1$s: Delaying %2$d seconds and retrying ...\n",
                 dprintf_command(), pause);
        BlockingScope waiting;
        sleep(pause);
    }
    dprintfx(D_ALWAYS,
             "HEARTBEAT: API Process not responding. Job %s submission time %s is being removed.\n",
             jid.c_str(), NLS_Time_r(q_date).c_str());
    // The thread gets heap copies of its own, so it does not depend on this timer still existing.
    char* id = strdup(jid.c_str());
    time_t* when = new time_t(q_date);
    int rc = ScheddWorkers::start(Thread::default_attrs, forceCompleteThread, id, when,
                           Thread::CONTROLLED_THREAD, "forceCompleteThread");
    if (rc >= 0) {
        dprintfx(D_JOB, "HEARTBEAT: Thread TI-%d successfully started to force completion of job %s.\n",
                 rc, jid.c_str());
    } else {
        dprintfx(D_ALWAYS, "HEARTBEAT: Cannot start thread to force completion of job %s.  rc = %d\n",
                 jid.c_str(), rc);
        // No thread took the copies over, so they are released here; otherwise forceCompleteThread
        // frees them.
        free(id);
        delete when;
    }
}

void HeartbeatTimer::forceCompleteThread(void* jid, void* q_date) {
    char* id = static_cast<char*>(jid);
    time_t* when = static_cast<time_t*>(q_date);
    if (WmDaemon::theWmDaemon != nullptr) WmDaemon::theWmDaemon->completeJobCommand(id, *when);
    free(id);
    delete when;
}
