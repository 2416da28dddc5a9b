/*
 * Tells the other daemons who manages a moved job now, in a chain started by the manager's
 * transaction. Its answer, or its give-up, makes the daemon send the start daemon updates, and
 * their answers count down machines per step and steps per job until the completion check can
 * finish the move. The third transaction informs an interactive job's process. Job and step
 * counters are shared between transactions and are changed under the job record's lock. The
 * manager transaction also wakes the handler waiting on MoveSpoolWait, so each way it can end has
 * to post.
 */
#include "MoveSpoolJobsOutboundTransactions.h"

#include "MoveSpoolResults.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

// One label for the job reference in all three classes; constructor and destructor must pass the
// same one.
const char* const JOB_REF = "MoveSpoolJobsOutboundTransaction";

// There is no null check, so transactions may run only while the daemon object exists.
WmDaemon& daemon() { return *WmDaemon::theWmDaemon; }

// The job's record with a reference, or null.
ScheddJob* recordOf(const string& job_id) {
    // The lookup works on a local copy, so the caller's constant id cannot be altered by it. A
    // record that is found must be given back with rel_jobRef.
    string id = job_id;
    return daemon().findJob(id);
}

// A job whose record is gone gets its -33 and loses its spool files.
void settleGoneJob(WmJob* job, bool with_command_name) {
    // The job pointer is still usable although its record is gone, because the calling transaction
    // holds its own reference on the job.
    string text = moveSpoolJobLostText(job->id(), with_command_name);
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s", text.c_str());
    daemon().sendMoveSpoolResult(job, -33, text, 0);
    daemon().clearSpoolDirectory(job, 1);
}

}  // namespace

// ---- the central manager and the resource manager --------------------------

MoveSpoolJobsManagerOutboundTransaction::MoveSpoolJobsManagerOutboundTransaction(
    Manager w, WmJob* j, const string& orig, int last, std::shared_ptr<MoveSpoolWait> waiting)
    : OutboundTransAction(MoveSpoolJobsCmd, SockStream), which(w), job(j), job_id(j->id()),
      orig_schedd_host(orig), last_job(last), wait(std::move(waiting)) {
    // Taken for the whole life of the transaction, since it may sit in a queue or be retried long
    // after its creator has moved on. The job must not be null.
    job->get_ref(JOB_REF);
}

// The post covers a transaction destroyed before it got an answer, which would otherwise leave the
// handler waiting forever. After an earlier post it does nothing, as the posted flag lets one
// through.
MoveSpoolJobsManagerOutboundTransaction::~MoveSpoolJobsManagerOutboundTransaction() {
    wait->post();
    job->rel_ref(JOB_REF);
}

// The early returns leave the wait unposted on purpose: status is 0 then, and the retry or the
// final give-up will post. Posting there would wake the handler while the outcome is still open.
void MoveSpoolJobsManagerOutboundTransaction::do_command() {
    const char* label = "virtual void MoveSpoolJobsManagerOutboundTransaction::do_command()";
    string me = daemon().ownMachineName();
    dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: Job: %s original schedd: %s target schedd: %s.\n", label,
             job_id.c_str(), orig_schedd_host.c_str(), me.c_str());
    stream->encode();
    status = stream->route(job_id) && stream->route(orig_schedd_host) && stream->route(me) &&
             stream->endofrecord(TRUE);
    if (!status) return;
    stream->decode();
    int answer = 1;
    status = receive_ack(answer) > 0;
    if (!status) return;
    answered(answer);
    // Comes after answered(), so that succeeded has its final value before the handler wakes and
    // reads it.
    wait->post();
}

ScheddJob* MoveSpoolJobsManagerOutboundTransaction::recordOrSettle(const char*) {
    ScheddJob* sj = recordOf(job_id);
    if (sj == nullptr) settleGoneJob(job, true);
    return sj;
}

// The updates and the completion check run under one lock, so a start daemon's answer cannot
// change the job's step count between them. The caller keeps its reference on the record.
void MoveSpoolJobsManagerOutboundTransaction::tellMachines(ScheddJob* sj, const char* label) {
    sj->Lock(label);
    daemon().sendMoveSpoolStartdUpdates(job, last_job);
    daemon().checkMoveSpoolStartdCompletion(job, last_job);
    sj->UnLock(label);
}

// A central manager that missed the job leads to both resets being asked for; a resource manager
// leads to its own alone.
void MoveSpoolJobsManagerOutboundTransaction::askForReset() {
    if (which == CENTRAL_MANAGER) daemon().pleaseSendResetCM();
    daemon().pleaseSendResetResmgr();
}

// Answers 1 and 2 carry the move on to the machines; the others refuse it. A refusal is marked by
// a non-empty text, which triggers the result and the drop below. For example, answer 4 gives -44,
// the job is dropped, succeeded stays 0, and the waiting handler returns without sending its
// event.
void MoveSpoolJobsManagerOutboundTransaction::answered(int answer) {
    const char* label = "MoveSpoolJobsManagerOutboundTransaction::answered";
    bool cm = which == CENTRAL_MANAGER;
    ScheddJob* sj = recordOrSettle(label);
    if (sj == nullptr) return;
    int rc = 0;
    string text;
    switch (answer) {
    case 1:
        dprintfx(D_ALWAYS, cm ? "(MOVE_SPOOL_JOBS) %s: CM found job and updated successfully.\n"
                              : "(MOVE_SPOOL_JOBS) %s: RESD found job and updated successfully.\n",
                 job_id.c_str());
        tellMachines(sj, label);
        wait->succeeded = 1;
        break;
    // The move goes on as after answer 1, except that succeeded is left at 0, so the handler sends
    // no job id change event.
    case 2:
        dprintfx(D_ALWAYS, cm ? "(MOVE_SPOOL_JOBS) %s: CM did not recognize the job, setting sendResetCM.\n"
                              : "(MOVE_SPOOL_JOBS) %s: Resmgr did not recognize the job, setting sendResetResmgr.\n",
                 job_id.c_str());
        askForReset();
        tellMachines(sj, label);
        break;
    case 4:
        rc = -44;
        text = moveSpoolNotFencedText(orig_schedd_host);
        break;
    case 5:
        rc = -1;
        text = moveSpoolFencedText(daemon().ownMachineName());
        break;
    default:
        // The job is dropped here: the command must not take it for moved.
        rc = -1;
        text = moveSpoolHaltedText();
        break;
    }
    if (!text.empty()) {
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s %s", job_id.c_str(), text.c_str());
        // The result needs the job's data, so it is sent before the job is dropped. The reference
        // on sj keeps the record valid across the drop until it is released below.
        daemon().sendMoveSpoolResult(job, rc, text, 0);
        daemon().dropMovedJob(job);
    }
    sj->rel_jobRef(label);
}

OutboundTransAction::ReInitRC_t MoveSpoolJobsManagerOutboundTransaction::reInit(int) {
    // The counter belongs to this object and the argument is ignored. Failures 1, 2 and 3 give
    // RETRY; the fourth makes the counter 4, gives up and leaves the queue.
    if (++retry_count <= RETRY_MAX) return RETRY;
    giveUp();
    return DEQUEUE;
}

// Reached from reInit after the last retry, or directly from the handler when the transaction
// could not be queued. In the direct case nobody is waiting yet, and the post at the end has no
// one to wake.
void MoveSpoolJobsManagerOutboundTransaction::giveUp() {
    const char* label = "MoveSpoolJobsManagerOutboundTransaction::giveUp";
    bool cm = which == CENTRAL_MANAGER;
    dprintfx(D_ALWAYS,
             cm ? "(MOVE_SPOOL_JOBS): Failed to connect to Central Manager during the transfer of job %s.\n"
                : "(MOVE_SPOOL_JOBS): Failed to connect to Resouce Manager during the transfer of job %s.\n",
             job_id.c_str());
    ScheddJob* sj = recordOrSettle(label);
    if (sj != nullptr) {
        dprintfx(D_ALWAYS, cm ? "(MOVE_SPOOL_JOBS) %s: Setting sendResetCM.\n"
                              : "(MOVE_SPOOL_JOBS) %s: Setting sendResetResmgr.\n",
                 job_id.c_str());
        askForReset();
        tellMachines(sj, label);
        sj->rel_jobRef(label);
    }
    // Posted even when the record was gone, and after the machines were told, so the handler does
    // not resume in the middle of that work.
    wait->post();
}

// Just frees the waiting handler: succeeded stays 0, and neither the resets nor the machine
// updates are started from here.
void MoveSpoolJobsManagerOutboundTransaction::cancel() { wait->post(); }

// ---- the start daemons --------------------------------------------------------

MoveSpoolJobsStartdOutboundTransaction::MoveSpoolJobsStartdOutboundTransaction(WmJob* j, const string& step_id,
                                                                               time_t dispatch, int last,
                                                                               QvMachine* m)
    : OutboundTransAction(MoveSpoolJobsCmd, SockStream), job(j), job_id(j->id()), stepid(step_id),
      dispatch_time(dispatch), last_job(last), machine(m) {
    // Set by hand here, unlike in the other two transactions, because this one goes to a start
    // daemon.
    origin = QV_XactSchedd;
    destination = QV_XactStartd;
    job->get_ref(JOB_REF);
}

MoveSpoolJobsStartdOutboundTransaction::~MoveSpoolJobsStartdOutboundTransaction() { job->rel_ref(JOB_REF); }

void MoveSpoolJobsStartdOutboundTransaction::do_command() {
    const char* label = "virtual void MoveSpoolJobsStartdOutboundTransaction::do_command()";
    string me = daemon().ownMachineName();
    dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: Step id: %s target schedd: %s.\n", label, stepid.c_str(),
             me.c_str());
    stream->encode();
    status = stream->route(stepid) && stream->route(me);
    Machine* peer = Thread::getThread() != nullptr ? Thread::getThread()->remoteMachine() : nullptr;
    // An unknown peer is treated like an old one and gets the shorter body. Version 159 is sent
    // two fields, version 160 three; sending the third to an older daemon would break the record
    // it expects.
    if (status && peer != nullptr && peer->getLastKnownVersion() > 159) {
        int dispatch = (int)dispatch_time;
        status = stream->route(dispatch);
    }
    if (status && !stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "%s: Error sending endofrecord.\n", label);
        status = 0;
    }
    if (!status) return;
    stream->decode();
    int answer = 1;
    status = receive_ack(answer) > 0;
    if (!status) return;

    // Looked up after the exchange, not before, because the job may have been taken out while the
    // answer was awaited.
    ScheddJob* sj = recordOf(job_id);
    if (sj == nullptr) {
        settleGoneJob(job, false);
        return;
    }
    string host = machine != nullptr ? machine->getName() : string("");
    if (answer == 2) {
        dprintfx(D_ALWAYS,
                 "(MOVE_SPOOL_JOBS) %s: The Startd on host %s did not find the step %s. Calling recovery "
                 "function.\n",
                 label, host.c_str(), stepid.c_str());
        // Recovery runs before the record is locked, the same order as in recover(). The machine
        // count is not lowered on this path; the completion check is called directly instead.
        daemon().moveSpoolStartdRecovery(stepid, machine);
        sj->Lock(label);
        daemon().checkMoveSpoolStartdCompletion(job, last_job);
        sj->UnLock(label);
        sj->rel_jobRef(label);
        return;
    }
    // Only logged: a step that has already ended there counts as told, so this goes on to the same
    // countdown as answer 1.
    if (answer == 3)
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: The Startd on host %s reports that the step %s is already terminated.\n",
                 label, host.c_str(), stepid.c_str());
    sj->Lock(label);
    bool step_done = false;
    if (ScheddStep* ss = daemon().findStep(stepid, label)) {
        ss->Lock(label);
        // Counts the machines of the step still to answer. With two machines, the first answer
        // gives 1 and changes nothing more; the second gives 0 and marks the step done. A step no
        // longer found leaves step_done false.
        int left = --ss->step->movespool_machine_count;
        dprintfx(D_FULLDEBUG, "%s: movespool_machine_count = %d\n", label, left);
        ss->UnLock(label);
        ss->rel_stepRef(label);
        step_done = left == 0;
    }
    if (step_done) {
        dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: step machine count is 0.\n", label);
        // Read and written back in two calls, so the job record's lock must be held or two
        // finishing steps could lose a count.
        job->movespoolStepCount(job->movespoolStepCount() - 1);
        int steps = job->movespoolStepCount();
        dprintfx(D_FULLDEBUG, "%s: movespool_step_count = %d\n", label, steps);
        daemon().checkMoveSpoolStartdCompletion(job, last_job);
    }
    sj->UnLock(label);
    sj->rel_jobRef(label);
}

// Takes the place of an answer when the start daemon could not be reached. Without a record there
// is nothing to lock or check, so it stops after the recovery.
void MoveSpoolJobsStartdOutboundTransaction::recover() {
    const char* label = "MoveSpoolJobsStartdOutboundTransaction::recover";
    daemon().moveSpoolStartdRecovery(stepid, machine);
    ScheddJob* sj = recordOf(job_id);
    if (sj == nullptr) return;
    sj->Lock(label);
    daemon().checkMoveSpoolStartdCompletion(job, last_job);
    sj->UnLock(label);
    sj->rel_jobRef(label);
}

OutboundTransAction::ReInitRC_t MoveSpoolJobsStartdOutboundTransaction::reInit(int) {
    // Three retries follow the first attempt; the fourth failure starts the recovery, so an
    // unreachable machine does not hold up the move for good.
    if (++retry_count <= RETRY_MAX) return RETRY;
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Quivr_Schedd failed to contact the Startd on host %s.\n",
             stepid.c_str(), machine != nullptr ? machine->getName().c_str() : "");
    recover();
    return DEQUEUE;
}

// ---- an interactive job's ZOR process -----------------------------------------

MoveSpoolJobsAPIOutboundTransaction::MoveSpoolJobsAPIOutboundTransaction(WmJob* j)
    : OutboundTransAction(MoveSpoolJobsCmd, SockStream), job(j) {
    job->get_ref(JOB_REF);
}

MoveSpoolJobsAPIOutboundTransaction::~MoveSpoolJobsAPIOutboundTransaction() { job->rel_ref(JOB_REF); }

void MoveSpoolJobsAPIOutboundTransaction::do_command() {
    const char* label = "virtual void MoveSpoolJobsAPIOutboundTransaction::do_command()";
    string id = job->id();
    string me = daemon().ownMachineName();
    dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: Job: %s target schedd: %s.\n", label, id.c_str(), me.c_str());
    stream->encode();
    status = stream->route(id) && stream->route(me) && stream->endofrecord(TRUE);
    if (!status) return;
    stream->decode();
    int answer = 1;
    status = receive_ack(answer) > 0;
    // An answer other than 1 is logged and nothing else: status stays set, so the exchange itself
    // counts as done.
    if (status && answer != 1)
        dprintfx(D_ALWAYS,
                 "(MOVE_SPOOL_JOBS) %s: The API process reported an error processing the inbound transaction. "
                 "status = %d\n",
                 label, answer);
}

OutboundTransAction::ReInitRC_t MoveSpoolJobsAPIOutboundTransaction::reInit(int) {
    if (++retry_count <= RETRY_MAX) return RETRY;
    dprintfx(D_ALWAYS,
             "(MOVE_SPOOL_JOBS): Job %s tried to send schedd host update to ZOR process %d times. Forcing "
             "interactive job to complete.\n",
             job->id().c_str(), retry_count);
    // After the fourth failure the process is taken as unreachable, and the job is completed by id
    // and submit time. The log line above then prints 4, the first attempt plus three retries.
    daemon().completeJobCommand(job->id().c_str(), job->submitTime());
    return DEQUEUE;
}
