// Co-scheduled steps run together: when one is rejected, vacated or
// removed, its sisters are vacated or removed too, each on a thread of its
// own under its own step lock, so no two step locks are held at once.
#include <vector>

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

// Starts one thread for each co-scheduled sister of ss and does not wait for them. Of x only one
// thing matters to those threads: REMOVED removes the sisters, anything else vacates them.
void WmDaemon::terminateCoscheduleSteps(ScheddStep* ss, Status::state_code x) {
    const char* label = "void WmDaemon::terminateCoscheduleSteps(ScheddStep*, Status::State_t)";
    Job* job = ss->step->job();
    if (job == nullptr) return;
    // Keeps the job record while its step list is walked and the threads are started.
    if (ss->schedd_job != nullptr) ss->schedd_job->get_jobRef(label);
    // The ids first: the sisters' lookups take the step tree lock.
    std::vector<string> sisters;
    JobStepList::cursor_t c = nullptr;
    for (Step* s = job->steps()->next(c); s != nullptr; s = job->steps()->next(c))
        if (s->stepVars() != nullptr && (s->stepVars()->flags() & StepVars::STEPVARS_FLAG_COSCHEDULE))
            sisters.push_back(s->id());
    for (const string& id : sisters) {
        ScheddStep* sister = findStep(id, label);
        if (sister == nullptr) continue;
        // ss is in the list as well; its own end is the caller's business, so only the reference
        // from findStep is returned.
        if (sister == ss) {
            sister->rel_stepRef(label);
            continue;
        }
        // The new thread takes over both this copy and the reference from findStep; both are given
        // back here only if it does not start.
        int* state = new int(x);
        int rc = ScheddWorkers::start(terminateCoscheduleStepThread, sister, state, Thread::CONTROLLED_THREAD,
                               "terminateCoscheduleStepThread");
        if (rc < 0) {
            dprintfx(D_ALWAYS, "%s: Cannot start thread to terminate step %s.  rc = %d\n", label, id.c_str(), rc);
            sister->rel_stepRef(label);
            delete state;
        }
    }
    if (ss->schedd_job != nullptr) ss->schedd_job->rel_jobRef(label);
}

void WmDaemon::terminateCoscheduleStepThread(void* arg_ss, void* arg_x) {
    const char* label = "static void WmDaemon::terminateCoscheduleStepThread(void*, void*)";
    ScheddStep* ss = static_cast<ScheddStep*>(arg_ss);
    int* x = static_cast<int*>(arg_x);
    bool removed = *x == Status::STATE_REMOVED;
    delete x;
    ss->Lock(label);
    bool remove = false, vacate = false;
    // Read under the lock, since the sister may have moved on while this thread waited. A started
    // step follows the order either way. One that is idle, held or already on its way back can
    // only be removed: for an IDLE sister a rejection changes nothing, a removal removes it. A
    // step that has ended or is ending falls to the default and is left alone.
    switch (ss->step->state()) {
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
    case Step::STATE_RUNNING:
    case Step::STATE_PREEMPTED:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
        remove = removed;
        vacate = !removed;
        break;
    case Step::STATE_IDLE:
    case Step::STATE_REJECT_PENDING:
    case Step::STATE_VACATE_PENDING:
    case Step::STATE_HOLD:
    case Step::STATE_NOTQUEUED:
        remove = removed;
        break;
    default:
        break;
    }
    if (remove) {
        dprintfx(D_ALWAYS,
                 "%s: Step %s is being removed because a coschedule step was removed by a Quivr_startd or "
                 "Quivr_starter process\n",
                 label, ss->ssid.c_str());
        theWmDaemon->removeStep(ss, nullptr);
    } else if (vacate) {
        dprintfx(D_ALWAYS,
                 "%s: Step %s is being vacated because a coschedule step was rejected or vacated by a "
                 "Quivr_startd or Quivr_starter process\n",
                 label, ss->ssid.c_str());
        theWmDaemon->vacateStep(ss, nullptr);
    }
    ss->UnLock(label);
    // Returns the reference that terminateCoscheduleSteps obtained from findStep.
    ss->rel_stepRef(label);
}
