// The end of a step: when the machines' reports make a step complete, and
// what its end records (usage, energy, fair share) and tells (the user,
// the central manager, the start daemons, the API). The step lock is held;
// the completion thread takes it itself.
#include <pwd.h>

#include <cmath>
#include <memory>

#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/QvEnergyTag.h"
#include "job/QvEnergyUtil.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/FairShare.h"
#include "util/FairShareHashtable.h"

namespace {

// recordStepEnergy logs under this label too, so its lines read as part of completeStep.
const char* const COMPLETE_LABEL = "void WmDaemon::completeStep(ScheddStep*, Step::State_t)";

// Every newline of `text` replaced by `with`.
string replacedNewlines(const string& text, const char* with) {
    // With ">>:" as the replacement, "a\nb\n" becomes "a>>:b>>:"; the text's own trailing newline
    // is replaced as well.
    string out;
    for (const char* p = text.c_str(); *p != '\0'; p++) {
        if (*p == '\n') {
            out += with;
        } else {
            char ch[2] = {*p, '\0'};
            out += ch;
        }
    }
    return out;
}

}  // namespace

// May run many times for one step: nothing ends until each machine's status is COMPLETED, and a
// machine without a status keeps the step open. With no machines the loop finds nothing to wait
// for and the step ends at once.
void WmDaemon::handleCompletion(ScheddStep* ss) {
    WmStep* step = ss->step;
    Status* master = ss->statusOf(ss->machineAt(0));
    bool master_done = master != nullptr && master->state() == Status::STATE_COMPLETED;
    // Machine 0 gives the step its exit status. It is copied before completeStep can run, because
    // that passes step->exitStatus() to the central manager.
    if (master_done) {
        step->exitStatus(master->exitStatus());
        step->setExitCodeForDstgSteps();
    }
    // In a PARALLEL step the end of machine 0 ends the step, so the others are ordered to finish.
    // The requeue to COMPLETE_PENDING below makes this happen once: a later report finds that
    // state and skips the block. With 4 machines the log line says 3.
    if (step->parallelMode() == Step::PARALLEL && master_done &&
        step->state() != Step::STATE_COMPLETE_PENDING) {
        dprintfx(D_ALWAYS, "handleCompletion: Send CompleteJobCmd for step %s to %d machines.\n",
                 ss->ssid.c_str(), ss->machineCount() - 1);
        if (step->jobTrace() != 0) {
            std::vector<string> details{string(">:Step is completing.")};
            string messages;
            step->getMessages(messages);
            if (!messages.empty()) {
                details.push_back(string(">:Reason:"));
                details.push_back(string(">>:") + replacedNewlines(messages, ">>:"));
            }
            writeStepJobLog(ss, Step::STATE_COMPLETE_PENDING, details);
        }
        sendCommands(ss, step, CompleteJobCmd, nullptr);
        requeueStep(ss, Step::STATE_COMPLETE_PENDING);
    }
    bool done = true;
    // A REMOVED or IDLE machine has nothing left to report, so it is turned into COMPLETED and
    // does not hold the step back. COMPLETED, REMOVED and IDLE together finish the step; one
    // machine in another state leaves it waiting. The loop goes on after a miss so that the
    // remaining machines are still converted in this pass.
    for (int i = 0; i < ss->machineCount(); i++) {
        Status* status = ss->statusOf(ss->machineAt(i));
        if (status == nullptr) {
            done = false;
            continue;
        }
        Status::state_code s = status->state();
        if (s == Status::STATE_REMOVED || s == Status::STATE_IDLE)
            ss->requeueStep(i, Status::STATE_COMPLETED);
        else if (s != Status::STATE_COMPLETED)
            done = false;
    }
    if (!done) return;
    // A step that was being flushed or vacated when it finished is vacated.
    if (!step->flush_pending && !step->vacate_pending)
        completeStep(ss, Step::STATE_COMPLETED);
    else
        vacateStep(ss, nullptr);
}

// Runs in a fixed order: usage, energy and fair share figures are gathered first, then the step is
// stored and its end announced, and only then does requeueStep move it to x. What is needed after
// that move is copied out before it.
void WmDaemon::completeStep(ScheddStep* ss, Step::state_code x) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    // While a checkpoint runs, nothing is recorded or announced. The wanted end state is kept in
    // complete_state, but only if no vacate, flush or remove is pending.
    if (step->ckptCmdPort() >= 0 && step->ckptInProgress() == 1) {
        // The end of the checkpoint completes the step.
        if (!step->vacate_pending && !step->flush_pending && !step->remove_pending) {
            step->complete_pending = true;
            step->complete_state = x;
        }
        return;
    }
    // Must come before recordStepEnergy, which works out the run time from this date.
    step->completionDate(time(nullptr));
    if (step->isEnergyOn()) recordStepEnergy(ss, x);

    if (step->oldestQVVersion() < 220) {
        step->recalcUsageTotal();
    } else {
        ss->scrubRollupUsages();
        ss->transferRollupUsages();
    }
    // This function owns the table from here on: it is either deleted or handed to the transaction
    // at the bottom. Null, when fair share is off or there are no data, skips that whole part.
    FairShareHashtable* fair_share = FairShare::isOn() ? step->getFairShareData("completeStep", 0) : nullptr;
    storeCompleteStepStatus(step, x);

    // The flag silences the messages for REMOVED and for the default case; NOTRUN sends the
    // central manager nothing here in either case.
    bool tell = !(ss->flags & DONT_TELL_NEGOTIATOR);
    switch (x) {
    case Step::STATE_REMOVED:
        notifyUser(ss, MailJobTerminated, Step::STATE_REMOVED);
        if (tell) tellCM(ss, Step::STATE_REMOVED, (QvMCluster*)nullptr);
        break;
    case Step::STATE_NOTRUN:
        notifyUser(ss, MailJobNotRunnable, Step::STATE_NOTRUN);
        break;
    // Any other state is announced to the user and the central manager as COMPLETED, although the
    // step itself is requeued with x.
    default:
        notifyUser(ss, MailJobTerminated, Step::STATE_COMPLETED);
        if (tell) {
            dprintfx(D_JOB, "%s: Telling CM that step %s is complete.\n", COMPLETE_LABEL, sid);
            tellCM(ss, Step::STATE_COMPLETED, step->exitStatus(), nullptr);
        }
        break;
    }
    // Read before the requeue, since the file-removal order below must name the machines and the
    // dispatch of the run that has just ended.
    bool had_machines = ss->machineCount() > 0;
    Vector<string> nodes = step->getStartdNodes();
    time_t dispatch = step->dispatchTime();
    requeueStep(ss, x);
    if (had_machines && nodes.size() > 0)
        sendHierJobCmd(ss->ssid, RmStartdFilesTx, nodes, nullptr, dispatch, nullptr);
    if (ss->interactive() && !(step->flags() & Step::FLAG_NO_ALLOCATE)) tellAPI(ss);
    recordCkptFileName(step);

    if (fair_share == nullptr) return;
    if (globalScheddFairShareHashtable == nullptr) {
        delete fair_share;
        return;
    }
    const char* label = "WmDaemon::completeStep";
    // The merge into the daemon's table is done under that table's lock, and the step's own table
    // stays with this function until after the unlock.
    globalScheddFairShareHashtable->lock(label);
    globalScheddFairShareHashtable->do_add(fair_share, label);
    globalScheddFairShareHashtable->unlock(label);
    // The transaction takes the table over, so it must not be touched after this call; for a job
    // of another scheduler nothing is sent and it is deleted here.
    if (isOwnSchedulerJob(step->job()))
        queueNegotiator(new SendFairShareDataOutboundTransaction(fair_share));  // it deletes the table
    else
        delete fair_share;
}

// Turns the machines' figures into the step's average power. A first run then builds an energy tag
// from its own measurements, while a later run looks the tag up and works out what was saved
// against the nominal frequency. Needs completionDate to be set already.
void WmDaemon::recordStepEnergy(ScheddStep* ss, Step::state_code x) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    bool first = step->isFirstTimeRun();
    Status::EnergyFigures sum;
    for (int i = 0; i < ss->machineCount(); i++) {
        // A machine that left no completion record adds nothing to the sums.
        Status* status = ss->completion_record[i];
        if (status == nullptr) continue;
        Status::EnergyFigures e = status->energy();
        sum.power += e.power;
        // The three performance sums are used only for building a tag, which only a first run
        // does.
        if (first) {
            sum.gips += e.gips;
            sum.gbs += e.gbs;
            sum.cpi += e.cpi;
        }
    }
    dprintfx(D_FULLDEBUG, "%s: isEnergyOn = %d, firstimerun = %d\n", COMPLETE_LABEL, 1, first ? 1 : 0);
    // The summed figure is in millionths of a joule: 3,000,000,000 gives 3000 joules, and over a
    // run of 600 seconds that is 5 watts.
    double joules = sum.power / 1000000.0;
    // Time spent preempted does not count: 700 seconds from start to completion with 100 preempted
    // is a run of 600. Zero or less is possible and must be caught before the division.
    long run_time = (long)(step->completionDate() - step->startTime()) - step->preemptedTime();
    if (run_time <= 0) {
        // No measured run to divide by: no power, no saving and no tag
        // built from it.
        dprintfx(D_ALWAYS, "%s: ENERGY: step %s ran %ld seconds; no power is measured.\n", COMPLETE_LABEL, sid,
                 run_time);
        step->stepPowerConsumption(0.0);
        step->energySaved(0.0);
        return;
    }
    double power = joules / (double)run_time;
    dprintfx(D_FULLDEBUG, "%s: ENERGY: joules = %10.2f, watts = %10.2f\n", COMPLETE_LABEL, joules, power);
    step->stepPowerConsumption(power);
    const string& etag = step->powerPolicyTag();
    string tag_name = getEtagName(etag);
    if (!first) {
        // The tag is looked up by its name and the uid of its user. A policy tag that names no
        // user falls back to the job's own user.
        string user = getUserNameOfETag(etag);
        Job* job = step->job();
        if (user.empty() && job != nullptr && job->credential() != nullptr) user = job->credential()->userName();
        struct passwd pw, *found = nullptr;
        char buffer[4096];
        // The value printed in the error line tells the failures apart: -2 when the user has no
        // password entry, -1 when the database gave no tag.
        int rc = 0;
        std::unique_ptr<QvEnergyTag> tag;
        // getpwnam_r returns 0 for an unknown name as well and leaves found null, so both are
        // tested.
        if (getpwnam_r(user.c_str(), &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr)
            rc = -2;
        else if (!(tag.reset(readDBEnergyTag(tag_name, (int)found->pw_uid, nullptr)), tag))
            rc = -1;
        if (rc < 0) {
            step->energySaved(0.0);
            dprintfx(D_ALWAYS, "%s: ERROR: Can't calculate the saved energy, set to 0.0(%d)\n", COMPLETE_LABEL, rc);
            return;
        }
        int row = tag->indexOf(QvEnergyUtil::get_nominal_freq(0));
        if (row >= 0) {
            double nominal = tag->row(row).power;
            // A nominal row of 320 watts and a measured 280 give 40 saved; a run that drew more
            // than nominal gives a negative figure.
            step->energySaved(nominal - power);
            dprintfx(D_FULLDEBUG, "%s: measured = %f, nominal = %f, saved = %f\n", COMPLETE_LABEL, power, nominal,
                     nominal - power);
        }
        return;
    }
    // A first run that ended any other way keeps the power set above but leaves no tag, so later
    // runs are not compared with a partial measurement.
    if (x != Step::STATE_COMPLETED) {
        dprintfx(D_ALWAYS,
                 "%s: WARN: The energy tag will not be generated because of the job was not finished successful\n",
                 COMPLETE_LABEL);
        return;
    }
    step->energySaved(0.0);
    // genEnergyTag is given only the step, so the sums have to be stored on it first.
    step->stepGIPS(sum.gips);
    step->stepGBS(sum.gbs);
    step->stepCPI(sum.cpi);
    std::unique_ptr<QvEnergyTag> tag(genEnergyTag(step));
    if (!tag) {
        dprintfx(D_ALWAYS, "%s: ENERGY: ERROR, can't generate energy policy tag for step %s\n", COMPLETE_LABEL, sid);
    } else if (writeDBEnergyTag(*tag) < 0) {
        dprintfx(D_ALWAYS, "%s: ENERGY: ERROR, can't write energy policy tag %s into database for step %s\n",
                 COMPLETE_LABEL, tag->energy_tag_name.c_str(), sid);
    } else {
        dprintfx(D_JOB, "%s: ENERGY: write the energy policy tag %s into database for step %s\n", COMPLETE_LABEL,
                 tag->energy_tag_name.c_str(), sid);
    }
    dprintfx(D_JOB, "ENERGY: step: %s,power=%10.2f,gips=%10.2f,gbs=%10.2f,cpi=%10.2f\n", sid, power, sum.gips,
             sum.gbs, sum.cpi);
}

// For callers that cannot complete the step in their own thread. The reference and the heap copy
// of x belong to the new thread once it has started; if the start fails both are given up here.
void WmDaemon::startCompleteStepThread(ScheddStep* ss, Step::state_code x) {
    const char* label = "void WmDaemon::startCompleteStepThread(ScheddStep*, Step::State_t)";
    ss->get_stepRef(label);
    int* state = new int(x);
    int rc = ScheddWorkers::start(completeStepThread, ss, state, Thread::UNCONTROLLED_THREAD, "WmDaemon::completeStepThread");
    if (rc >= 0) {
        dprintfx(D_JOB, "%s: Thread TI-%d successfully started to complete step %s.\n", label, rc, ss->ssid.c_str());
        return;
    }
    dprintfx(D_ALWAYS, "%s: Cannot start thread to complete step %s, rc = %d\n", label, ss->ssid.c_str(), rc);
    delete state;
    ss->rel_stepRef(label);
}

void WmDaemon::completeStepThread(void* arg_ss, void* arg_x) {
    const char* label = "static void WmDaemon::completeStepThread(void*, void*)";
    ScheddStep* ss = static_cast<ScheddStep*>(arg_ss);
    int* x = static_cast<int*>(arg_x);
    // Waits until the thread that holds the step lock lets go, so completeStep sees the state that
    // thread left behind.
    ss->Lock(label);
    theWmDaemon->completeStep(ss, (Step::state_code)*x);
    ss->UnLock(label);
    delete x;
    // After the unlock, because this may be the last reference to the step.
    ss->rel_stepRef(label);
}

// Ends a step that may not go back to Idle: the user and the central manager hear of the removal
// now, and the removal itself runs on another thread, which waits for the step lock held here. The
// mail goes first because doJobRemoveCommand sets DONT_SEND_MAIL for a step that is not RUNNING.
void WmDaemon::completeNonRestartableJob(ScheddStep* ss, MailId id) {
    dprintfx(D_ALWAYS, "COMPLETE_NONRESTARTABLE_JOB: Step %s Completing.\n", ss->ssid.c_str());
    ss->step->completionDate(time(nullptr));
    notifyUser(ss, id, Step::STATE_REMOVED);
    tellCM(ss, Step::STATE_REMOVED, (QvMCluster*)nullptr);
    startJobRemoveThread(ss, nullptr);
}
