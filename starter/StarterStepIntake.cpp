// The starter takes its step: the job adopted, its step id made, and the
// job manager its mode needs handed the step.
#include <cstdlib>

#include "JobMgr.h"
#include "SerialMgr.h"
#include "parallel/ParallelMgr.h"
#include "mpich/MpichMgr.h"
#include "Starter.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

namespace {

// Names the mode in the log line written when a step is turned away; a value outside the list
// gives UNKNOWN.
const char* modeName(int mode) {
    switch (mode) {
    case Step::SERIAL: return "SERIAL";
    case Step::PARALLEL: return "PARALLEL";
    case Step::PVM: return "PVM";
    case Step::NQS: return "NQS";
    case Step::HALVEX: return "HALVEX";
    case Step::MPICH: return "MPICH";
    }
    return "UNKNOWN";
}

}  // namespace

// Takes a job handed to the starter and passes it on to processJob. The order matters: the job and
// the step id are stored first, and the orphan timer is cancelled once both checks have passed.
void Starter::assignJob(Job* received) {
    if (received == nullptr) {
        dprintfx(D_ALWAYS, "The job is not valid. Exiting\n");
        exit(EXIT_NO_JOB);
        return;
    }
    job = received;
    Step* step = job->steps()->first();
    StepVars* vars = step != nullptr ? step->stepVars() : nullptr;
    // Every program the starter starts later inherits it.
    if (vars != nullptr && vars->checkpoint() == StepVars::CHECKPOINT_NO) putenv((char*)"MP_CHECKPOINT=");
    step_id_arg = step != nullptr ? step->id() : string();
    if (step_id_arg.empty()) {
        dprintfx(D_ALWAYS, "Step id of received Job is not valid. Exiting\n");
        exit(EXIT_NO_STEP_ID);
        return;
    }
    orphan_timer.cancel();
    processJob();
}

// Joins the job id up to its first dot, the job number and the step number. Job hostA.cluster.8,
// number 8, step 2 gives hostA.8.2; an id with no dot is used whole, so solo, 7, 1 gives solo.7.1.
string Starter::stepIdOf(const Job& job, const Step& step) {
    string text;
    const char* id = job.id().c_str();
    const char* dot = strchr(id, '.');
    text = dot != nullptr ? string(id, (int)(dot - id)) : job.id();
    text += ".";
    text += string((long long)job.number());
    text += ".";
    text += string((long long)step.number());
    return text;
}

int Starter::processJob() {
    Step* step = job != nullptr ? job->steps()->first() : nullptr;
    if (step == nullptr) {
        dprintfx(D_ALWAYS, "Incomplete job data received from Startd. Exiting\n");
        exit(EXIT_NO_JOB);
        return 0;
    }
    // Its own copy: the job's texts may go before the process does.
    step_id = string(stepIdOf(*job, *step).c_str());
    // Recovery comes before the node and mode checks, so a step of another mode also goes to the
    // MPICH manager, and runJob is not called.
    if (_mode == RECOVERY) {
        dprintfx(D_JOB | D_FULLDEBUG, "Launching MPICH job manager during recovery.\n");
        job_mgr = new MpichMgr(job);
        job_mgr->jobRecovery();
        return 0;
    }
    // step_id is already set here, so the exit lines in the log can carry it.
    if (step->nodes().size() < 1) {
        dprintfx(D_ALWAYS, "Incomplete job data received from Startd. Exiting\n");
        exit(EXIT_NO_JOB);
        return 0;
    }
    int mode = step->parallelMode();
    if (mode == Step::SERIAL || mode == Step::HALVEX) {
        job_mgr = new SerialMgr(job);
    } else if (mode == Step::PARALLEL) {
        StepVars* vars = step->stepVars();
        // Within PARALLEL the flag picks the manager; a step whose mode is MPICH itself does not
        // come here and ends in the last branch.
        bool mpich = vars != nullptr && (vars->flags() & StepVars::STEPVARS_FLAG_MPICHJOB);
        dprintfx(D_JOB | D_FULLDEBUG, mpich ? "Launching MPICH job manager\n" : "Launching PARALLEL job manager\n");
        if (mpich) job_mgr = new MpichMgr(job);
        else job_mgr = new ParallelMgr(job);
    } else {
        // No manager runs it: waiting would hold the step for ever.
        dprintfx(D_ALWAYS, "Step %s has parallel mode %s, which no job manager of this starter runs. Exiting\n",
                 step_id.c_str(), modeName(mode));
        exit(EXIT_NO_JOB);
        return 0;
    }
    job_mgr->runJob();
    return 0;
}
