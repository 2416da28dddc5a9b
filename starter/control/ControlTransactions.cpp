/*
 * Serves the control requests that arrive for a running step: each serve() decodes its body from
 * the stream in a fixed field order, skips what is left of the record and then acts through the
 * starter, the job manager or the step's stored limits. The shared state is Starter::theStarter
 * and the job manager it points to; a part that needs the manager is passed over while there is
 * none. Of the serve methods here only reject and the spool move write an answer, reject before it
 * acts and the move after.
 */
#include "control/ControlTransactions.h"

#include <errno.h>

#include "JobMgr.h"
#include "Starter.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/QvLimit.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "sdo/Element.h"
#include "status/StatusMgr.h"
#include "thread/Env.h"
#include "thread/MonotonicTime.h"
#include "util/Dprintf.h"

namespace {
const char* step() { return Starter::step_id.c_str(); }

// Null both when there is no starter yet and when the starter has no job manager yet, so callers
// test one pointer for the two cases.
JobMgr* manager() { return Starter::theStarter != nullptr ? Starter::theStarter->job_mgr : nullptr; }

// The first step of the job manager's job, or null.
Step* firstStep(JobMgr* mgr) {
    return mgr != nullptr && mgr->the_job != nullptr && mgr->the_job->steps() != nullptr
               ? mgr->the_job->steps()->first()
               : nullptr;
}

// The wait of a signal-first order; the starter does nothing else meanwhile.
void waitBeforeOrder() {
    // The wake-up time is absolute, worked out once as the current monotonic time plus 120000 ms.
    Env& env = Env::current();
    env.sleepUntil(plusMs(env.monotonicTime(), SIGNAL_FIRST_WAIT_MS));
}

// Sends the int 1 and ends the record: true when it went.
bool acknowledge(QvStream& stream) {
    // The request left the stream decoding, so it is turned round before the answer is written. If
    // the int does not go, the record is not ended either.
    stream.encode();
    int one = 1;
    return stream.route(one) && stream.endofrecord(TRUE);
}
}  // namespace

// The body is signal, a step id read only to get past it, command, kind and first. Command 219
// just signals the step; 56 and 53 run one of the starter's signal hooks. For example 53 with kind
// 3 and first 1 sends the signal, waits two minutes and then calls handleSigquit().
void SignalJobInboundTransaction::serve() {
    stream->decode();
    int signal = 0, command = 0, kind = 0, first = 0;
    string ignored_step;
    status = stream->route(signal) && stream->route(ignored_step) && stream->route(command) &&
             stream->route(kind) && stream->route(first);
    if (!status) {
        dprintfx(D_ALWAYS, "Could not get command data, errno=%d.\n", errno);
        return;
    }
    stream->skiprecord();
    Starter* starter = Starter::theStarter;
    JobMgr* mgr = manager();
    // kind and first have no effect on this command: no wait and no order follow the signal.
    if (command == 219) {
        if (mgr != nullptr) mgr->signalStep(signal);
        return;
    }
    // Tested before first is looked at, so an unknown command neither signals nor waits.
    if (command != 56 && command != 53) {
        dprintfx(D_JOB, "Unknown command type\n");
        return;
    }
    // The wait does not depend on the manager: without one there is no signal, but the two minutes
    // still pass before the hook runs.
    if (first == 1) {
        if (mgr != nullptr) mgr->signalStep(signal);
        waitBeforeOrder();
    }
    if (starter == nullptr) return;
    // For 56 the kind does not matter. For 53 a kind other than 2 or 3 calls no hook, so at most
    // the early signal has been sent.
    if (command == 56) starter->handleSigtstp();
    else if (kind == 2) starter->handleSigint();
    else if (kind == 3) starter->handleSigquit();
}

void CompleteJobInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received COMPLETE JOB command.\n", step());
    dprintfx(D_COMMAND, "@@@ CompleteJob %s\n", step());
    stream->decode();
    stream->skiprecord();
    if (JobMgr* mgr = manager()) mgr->completeOrder();
}

// A text that cannot be read is logged and does not by itself stop the reject. A failed
// acknowledgement does: the step is then left as it was.
void RejectJobInboundTransaction::serve() {
    dprintfx(D_FULLDEBUG, "%s Receiving RejectJobCmd from Startd.\n", step());
    stream->decode();
    string error_msg;
    if (!stream->route(error_msg)) dprintfx(D_ALWAYS, "%s Could not receive error_msg from Startd, errno=%d.\n", step(), errno);
    else stream->skiprecord();
    status = acknowledge(*stream);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: %s could not send acknowledgement.\n",
                 "virtual void RejectJobInboundTransaction::do_command()", step());
        return;
    }
    // The received text becomes the whole message here, whereas rejectOrder() sets it inside a
    // sentence of its own.
    if (JobMgr* mgr = manager()) mgr->rejectjobStep(error_msg, Status::STATE_REJECTED);
}

void JobLimitInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received JOB LIMIT command.\n", step());
    dprintfx(D_COMMAND, "@@@ JobLimit stepid %s\n", step());
    stream->decode();
    int code = 0;
    if (!stream->route(code)) {
        dprintfx(D_ALWAYS, "%s Could not receive limit type, errno=%d.\n", step(), errno);
        status = 0;
        return;
    }
    QvLimit received(QvLimit::LIMIT_WALL_CLOCK, -1, -1);
    // The decode works through an Element pointer aimed at the local object, whose resource, hard
    // and soft fields are read below.
    Element* into = &received;
    status = Element::route_decode(*stream, into);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not receive limit, errno=%d.\n", step(), errno);
        status = 0;
        return;
    }
    stream->skiprecord();
    JobMgr* mgr = manager();
    Step* first = firstStep(mgr);
    StepVars* vars = first != nullptr ? first->stepVars() : nullptr;
    // A manager that is not null also means theStarter is set, which the last line of this method
    // relies on.
    if (mgr == nullptr || vars == nullptr) return;
    QvLimit* stored = nullptr;
    // The resource inside the received limit picks the stored one, not the code read before it. A
    // resource other than these three updates nothing, yet the code is still passed on.
    if (received.resource == QvLimit::LIMIT_WALL_CLOCK) stored = &vars->wallClockLimit();
    else if (received.resource == QvLimit::LIMIT_CKPT_TIME) stored = &vars->limit(StepVars::CKPT_TIME_LIMIT);
    else if (received.resource == QvLimit::LIMIT_TASK_CPU) stored = &vars->limit(StepVars::TASK_CPU_LIMIT);
    // Stored before jobLimitExceeded() runs, so code that reads the step's limits from there on
    // finds the new values.
    if (stored != nullptr) stored->set(received.resource, received.hard, received.soft);
    Starter::theStarter->jobLimitExceeded(code);
}

void PreemptInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received PREEMPT JOB command.\n", step());
    stream->decode();
    int preemptable = 0;
    if (!stream->route(preemptable)) {
        dprintfx(D_ALWAYS, "PREEMPT: Step %s cannot receive adapter_preemptable from Schedd.\n", step());
        status = 0;
        return;
    }
    stream->skiprecord();
    JobMgr* mgr = manager();
    Step* first = firstStep(mgr);
    if (first == nullptr) return;
    // Any nonzero value is stored as 1, so 5 and 1 from the wire mean the same. A first step that
    // is not null implies a manager, so mgr needs no test below.
    first->adapterPreemptable(preemptable != 0 ? 1 : 0);
    dprintfx(D_COMMAND, "@@@ JobPreempt stepid %s\n", step());
    mgr->status_mgr->stepPreempt();
}

void UnpreemptInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received UNPREEMPT JOB command.\n", step());
    dprintfx(D_COMMAND, "@@@ JobResume stepid %s\n", step());
    stream->decode();
    stream->skiprecord();
    if (JobMgr* mgr = manager()) mgr->status_mgr->stepUnpreempted();
}

// The new host goes to two places, the job in memory and the status file, and each is tried even
// if the other fails. The acknowledgement is the same int 1 either way, so it tells the sender
// that the host arrived, not that it was saved.
void MoveSpoolJobsInboundTransaction::serve() {
    dprintfx(D_COMMAND, "@@@ MoveSpoolJobsCmd stepid %s\n", step());
    stream->decode();
    string host;
    if (!stream->route(host)) {
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s Could not receive the schedd host.\n", step());
        status = 0;
        return;
    }
    stream->skiprecord();
    dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) Step %s receiving request for move spool schedd host %s update.\n",
             step(), host.c_str());
    JobMgr* mgr = manager();
    if (mgr != nullptr) {
        if (mgr->the_job != nullptr) mgr->the_job->host(host);
        else
            dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s Could not obtain job object for step %s.\n", step(), step());
        if (mgr->status_mgr != nullptr) {
            if (mgr->status_mgr->saveScheddHost(&host) != 0)
                dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s Error updating status file with new schedd host.\n", step());
        } else {
            dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s Could not obtain status manager for step %s.\n", step(),
                     step());
        }
    }
    status = acknowledge(*stream);
    if (!status)
        dprintfx(D_ALWAYS, "%s: %s could not send acknowledgement.\n",
                 "virtual void MoveSpoolJobsInboundTransaction::do_command()", step());
}
