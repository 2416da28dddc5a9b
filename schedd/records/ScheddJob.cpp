/*
 * Keeps the daemon's record of a job alive by counted references and tells when its last step has
 * ended. The record holds its WmJob from constructor to destructor, and its lock calls pass
 * through to that job's lock. The count of ended steps has a semaphore of its own, so it can be
 * changed without the job lock. An interactive job may also have a heartbeat timer, which lives as
 * long as the record.
 */
#include "ScheddJob.h"

#include "HeartbeatTimer.h"
#include "WmJob.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/UserLookup.h"

#include <cstdlib>

ScheddJob::ScheddJob(WmJob* job) : _job(job), completedStepCount_lock(1, 0) {
    _job->get_ref("ScheddJob::ScheddJob(WmJob*)");
    // Taken once here; completeOneStep measures against this number.
    stepCount = _job->steps()->size();
    // An interactive job whose first step cannot be checkpointed is watched
    // through its submitting process.
    Step* first = _job->steps()->first();
    if (_job->step_type == Job::INTERACTIVE && first != nullptr &&
        first->stepVars()->checkpoint() == StepVars::CHECKPOINT_NO) {
        heartbeat_timer = new HeartbeatTimer(this);
        heartbeat_timer->update_interval(HeartbeatTimer::FIRST_INTERVAL_MS);
    }
}

ScheddJob::~ScheddJob() {
    // The order matters: the timer is stopped, any action still running is waited for, and only
    // then is it deleted, since the timer was given a pointer to this record.
    if (heartbeat_timer != nullptr) {
        heartbeat_timer->update_interval(0);
        heartbeat_timer->wait_till_inactive();
        delete heartbeat_timer;
    }
    if (_job->step_type == Job::INTERACTIVE) {
        QvMachine* submitter =
            dynamic_cast<QvMachine*>(Machine::find_machine(_job->submitHost().c_str()));
        if (submitter != nullptr) submitter->deleteQueue("API", _job->apiPort(), SockStream);
    }
    _job->rel_ref("ScheddJob::~ScheddJob()");
}

int ScheddJob::get_jobRef(const char* label) {
    int count = get_ref(label);
    dprintfx(D_REFCOUNT, "%s: Job %s, jobRef count incremented to %d.\n", label,
             _job->id().c_str(), count);
    return count;
}

int ScheddJob::rel_jobRef(const char* label) {
    // The id is copied first because rel_ref may destroy this record and drop its hold on the job;
    // the log lines below use only locals.
    string id = _job->id();
    int count = rel_ref(label);
    if (count == 0)
        dprintfx(D_ALWAYS, "%s: Job %s, jobRef count decremented to %d. Job deleted.\n", label,
                 id.c_str(), 0);
    else
        dprintfx(D_REFCOUNT, "%s: Job %s, jobRef count decremented to %d.\n", label, id.c_str(),
                 count);
    return count;
}

// With no job, this logs and returns without a lock. UnLock makes the same test, so a caller's
// pair stays balanced.
void ScheddJob::Lock(const char* caller) {
    if (_job == nullptr) {
        dprintfx(D_LOCK, "%s: Attempt to lock null Job exclusive at line %d\n", caller, __LINE__);
        return;
    }
    _job->lockJob(caller);
}

void ScheddJob::ShareLock(const char* caller) {
    if (_job == nullptr) {
        dprintfx(D_LOCK, "%s: Attempt to lock null Job shared at line %d\n", caller, __LINE__);
        return;
    }
    _job->shareLockJob(caller);
}

void ScheddJob::UnLock(const char* caller) {
    if (_job == nullptr) {
        dprintfx(D_LOCK, "%s: Attempt to release lock on null Job at line %d\n", caller, __LINE__);
        return;
    }
    _job->unlockJob(caller);
}

int ScheddJob::completeOneStep() {
    SEM_WRITE_LOCK(completedStepCount_lock, "completedStepCount_lock");
    // With 3 steps of which 2 have ended, the count goes to 3 and the result is 0. Counting and
    // subtracting under one hold gives 0 to a single caller when the last two steps end together.
    int outstanding = stepCount - ++completedStepCount;
    SEM_UNLOCK(completedStepCount_lock, "completedStepCount_lock");
    return outstanding;
}

void ScheddJob::resetCompletedCount() {
    SEM_WRITE_LOCK(completedStepCount_lock, "completedStepCount_lock");
    completedStepCount = 0;
    SEM_UNLOCK(completedStepCount_lock, "completedStepCount_lock");
}

// The result is 0 on every path. When the owner or the home directory cannot be found, home stays
// empty and the names are still handed on for resolving.
int ScheddJob::resolvePathNames() {
    if (_job->clusterInputFiles() == nullptr && _job->clusterOutputFiles() == nullptr) return 0;
    // Relative names are the owner's, under the owner's home here.
    string home;
    Credential* owner = _job->credential();
    if (owner != nullptr) {
        struct passwd entry;
        char* buffer = nullptr;
        if (getpwnam_qv(owner->userName().c_str(), &entry, &buffer, 1024) == 0 && entry.pw_dir != nullptr)
            home = entry.pw_dir;
        // Freed only after home has copied the directory; free accepts the null left when no
        // buffer was set.
        free(buffer);
    }
    _job->resolveRemoteClusterFiles(home);
    return 0;
}
