// When a started step counts as running, a preempted one as preempted,
// and where a resumed one goes. The step lock is held.
#include <ctime>

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "job/Job.h"
#include "util/Dprintf.h"

namespace {

// Whether machine k has a Status in one of `states` (none: false).
bool machineIn(ScheddStep* ss, int k, std::initializer_list<Status::state_code> states) {
    Status* status = ss->statusOf(ss->machineAt(k));
    if (status == nullptr) return false;
    for (Status::state_code s : states)
        if (status->state() == s) return true;
    return false;
}

}  // namespace

void WmDaemon::switchToStarting(ScheddStep* ss, Status::state_code s, int i) {
    // Only machines still Pending are moved to Ready; those in other states are left alone. This
    // happens before handleStarting, which then sees the updated states.
    for (int k = 0; k < ss->machineCount(); k++)
        if (machineIn(ss, k, {Status::STATE_PENDING})) ss->requeueStep(k, Status::STATE_READY);
    handleStarting(ss, s, i);
}

// Safe to call repeatedly, since a step already Running returns at once. An interactive step
// counts as running when every machine is Ready; any other step needs only machine 0 to be
// Running.
void WmDaemon::markStepRunning(ScheddStep* ss) {
    WmStep* step = ss->step;
    if (step->state() == Step::STATE_RUNNING) return;
    bool inter = ss->interactive();
    if (inter) {
        for (int k = 0; k < ss->machineCount(); k++)
            if (!machineIn(ss, k, {Status::STATE_READY})) return;
    } else if (!machineIn(ss, 0, {Status::STATE_RUNNING})) {
        return;
    }
    // This count is what markStepPending checks to keep a step without the restart flag from
    // running a second time.
    step->dispatchCount(step->dispatchCount() + 1);
    if (step->jobTrace() != 0)
        writeStepJobLog(ss, Step::STATE_RUNNING,
                        {string("The job manager received notification that the step is running "
                                "and is informing the scheduler.")});
    requeueStep(ss, Step::STATE_RUNNING);
    int networks = number_of_networks.load();
    step->networkCount(networks);
    dprintfx(D_ALWAYS, "ZOR: %s: set number_of_networks = %d for step %s\n",
             "void WmDaemon::markStepRunning(ScheddStep*)", networks, ss->ssid.c_str());
    if (inter) tellAPI(ss);
    tellCM(ss, Step::STATE_RUNNING, (QvMCluster*)nullptr);
    notifyUser(ss, MailNone, Step::STATE_RUNNING);
    preserveStep(step);
}

void WmDaemon::switchToPreempted(ScheddStep* ss) {
    // One machine that is not yet Preempted, or has no Status, is enough to leave the step as it
    // is.
    for (int k = 0; k < ss->machineCount(); k++)
        if (!machineIn(ss, k, {Status::STATE_PREEMPTED})) return;
    requeueStep(ss, Step::STATE_PREEMPTED);
    tellCM(ss, Step::STATE_PREEMPTED, (QvMCluster*)nullptr);
    preserveStep(ss->step);
}

void WmDaemon::resumeStep(ScheddStep* ss) {
    WmStep* step = ss->step;
    // Ready satisfies both tests. Pending with Ready leads to Pending, and Ready with Running
    // leads to Running, while Pending with Running fits neither and changes nothing. If all
    // machines are Ready both hold, and Pending is chosen.
    bool pending = true, running = true;
    for (int k = 0; k < ss->machineCount(); k++) {
        pending = pending && machineIn(ss, k, {Status::STATE_PENDING, Status::STATE_READY});
        running = running && machineIn(ss, k, {Status::STATE_READY, Status::STATE_RUNNING});
        if (!pending && !running) return;
    }
    if (pending) {
        requeueStep(ss, Step::STATE_PENDING);
        tellCM(ss, Step::STATE_PENDING, (QvMCluster*)nullptr);
        if (ss->interactive())
            markStepRunning(ss);
        else
            tryToEnqueue(ss);
    } else {
        requeueStep(ss, Step::STATE_RUNNING);
        tellCM(ss, Step::STATE_RUNNING, Step::STATE_RESUME_PENDING);
    }
    // A step never preempted has no preemption time: nothing to add.
    time_t preempted_for = step->preemptionTime() > 0 ? time(nullptr) - step->preemptionTime() : 0;
    // The total grows over several preemptions: with 30 seconds so far, a preemption at 1000 and a
    // resume at 1060 give 90. A clock that went backwards adds nothing.
    if (preempted_for > 0) step->preemptedTime(step->preemptedTime() + (int)preempted_for);
    preserveStep(step);
}
