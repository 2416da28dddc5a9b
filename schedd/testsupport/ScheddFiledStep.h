// The in-process tests of the status reports and the state machine: the
// program's daemon object (never started) and one filed step of a job on
// named machines.
#ifndef QV_SCHEDD_SCHEDD_FILED_STEP_H
#define QV_SCHEDD_SCHEDD_FILED_STEP_H

#include <cctype>
#include <string>
#include <vector>

#include "ScheddStep.h"
#include "ScheddTestJobs.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "job/StepVars.h"

WmDaemon& wm();
// The step-end outcomes the daemon object recorded instead of carrying
// them out, in the order called.
std::vector<std::string>& recordedOutcomes();
// The outcomes recorded since the last call, taken.
inline std::vector<std::string> takeCalls() {
    std::vector<std::string> calls;
    calls.swap(recordedOutcomes());
    return calls;
}
// A test case's name made a step name (machine names are lower case).
inline std::string lowered(const char* name) {
    std::string text = name;
    for (char& ch : text) ch = (char)tolower((unsigned char)ch);
    return text;
}

// A filed step of one job on `machines` (each machine in `machine_state`
// unless `others` gives the states of the machines after the first). The
// job has `steps` steps; `ss` is the first, the others stay Running, so
// that no end of the first ends the job under the test.
class FiledStep {
public:
    FiledStep(const std::string& name, Step::state_code state, int machines, bool interactive,
              Status::state_code machine_state, std::vector<Status::state_code> others = {},
              int step_vars_flags = 0, int steps = 1) {
        for (int k = 0; k < machines; k++) hosts.push_back(name + "-m" + std::to_string(k));
        job = makeJob(name, 1, steps, state, hosts, machine_state);
        job->step_type = interactive ? Job::INTERACTIVE : Job::BATCH;
        job->steps()->first()->stepVars()->flags(step_vars_flags);
        JobStepList::cursor_t cursor = nullptr;
        for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor))
            if (s != job->steps()->first()) s->state(Step::STATE_RUNNING);
        EXPECT_EQ(0, wm().insertJob(job, 0));
        ss = wm().findStep(job->steps()->first()->id(), "test");
        ss->Lock("test");
        for (size_t k = 0; k < others.size(); k++) ss->requeueStep((int)k + 1, others[k]);
        ss->UnLock("test");
    }
    ~FiledStep() {
        ss->rel_stepRef("test");
        unfileJob(wm(), job);
        job->rel_ref("test");
    }

    // Machine i reports `s`, as the status reports hand it over: the
    // Status recorded, then the state machine.
    // An Idle step has forgotten its machines' Status: only an order's
    // cancellation reports for it, by index.
    void report(int i, Status::state_code s, const char* message = nullptr) {
        ss->Lock("test");
        Status* status = ss->statusOf(ss->machineAt(i));
        if (status == nullptr) {
            wm().updateJobStatus(ss, s, i);
        } else {
            status->state(s);
            if (message != nullptr) status->setMessage(string(message), Status::MSG_ERROR);
            wm().jobStatusCommand(ss->machineAt(i), ss);
        }
        ss->UnLock("test");
    }
    // UNINITIALIZED: the machine has no Status in the step.
    Status::state_code machineState(int i) {
        Status* status = ss->statusOf(ss->machineAt(i));
        return status != nullptr ? status->state() : Status::STATE_UNINITIALIZED;
    }
    Step::state_code stepState() { return ss->step->state(); }
    std::string messages() {
        string text;
        ss->step->getMessages(text);
        return text.c_str();
    }

    std::vector<std::string> hosts;
    WmJob* job;
    ScheddStep* ss;
};

#endif
