/*
 * Takes one machine's status report for a step off the stream, answers it with an ack and feeds an
 * accepted report to the step state machine. The step is locked twice: shared while the ack is
 * decided, then exclusively while the states are checked again and changed. Between the two the
 * shared lock is dropped, so that the rest of the record is read and the ack sent without it. Once
 * the lookup is done, each way out goes through releaseStep.
 */
#include "util/NotImplemented.h"
#include "ScheddStep.h"
#include "StatusUpdateInboundTransactions.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

void StatusUpdateInboundTransaction::do_command() {
    const char* function = "virtual void StatusUpdateInboundTransaction::do_command()";
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    Status received;
    msg_prefix = "STATUS_UPDATE";
    stream->routeFlag(0x4200003f);
    stream->decode();
    if (!routeStepId() || !routeDispatchTime()) return;
    dprintfx(D_COMMAND, "%s: Got status update for step %s.\n", msg_prefix, sid.c_str());
    if (!routeStatus(received)) return;
    string dispatched = WmStep::timeText(dispatch_time);
    dprintfx(D_JOB, "%s: Received step id %s (dispatched at %s) from Startd on %s.\n", msg_prefix,
             sid.c_str(), dispatched.c_str(), sender());

    const char* label = "StatusUpdateInboundTx";
    QvMachine* from = sendingMachine();
    // Stays -1, the refusal, unless the step is found, the sender has a Status in it and the
    // dispatch matches.
    int ack = -1;
    RecordRest rest = REST_NONE;
    if (findReportedStep(label, dispatched)) {
        // Shared: the other machines' reports change the step meanwhile.
        ss->ShareLock(label);
        if (storedStatusFor(from, "%s: %s Cannot find status object for machine %s.\n") !=
                nullptr &&
            !dispatchMismatch()) {
            dprintfx(D_FULLDEBUG, "%s: Found corresponding ScheddStep for %s (dispatched at %s).\n",
                     msg_prefix, sid.c_str(), dispatched.c_str());
            ack = acceptedAck();
        }
        rest = restOfRecord(received.isTerminated());
        ss->UnLock(label);
    }

    // The rest of the record is read whatever the ack, so that it is used up.
    if (ss == nullptr)
        dprintfx(D_ALWAYS, "%s: Step %s could not be located. Sending ack=%d\n", msg_prefix,
                 sid.c_str(), ack);
    if (!readRestOfRecord(rest)) ack = -1;
    bool rollup = rest == REST_ROLLUP;
    if (!sendAckAndNetworks(ack)) {
        releaseStep();
        return;
    }
    dprintfx(D_COMMAND | D_JOB, "%s: Step %s reported state %s.\n", msg_prefix, sid.c_str(),
             received.stateName());
    // With no step found ack is still -1, so this return also keeps a null ss from the lock below.
    if (ack < 0) {
        releaseStep();
        dprintfx(D_COMMAND, "%s: Status update for step %s done.\n", msg_prefix, sid.c_str());
        return;
    }

    ss->Lock(label);
    // Looked up again because other reports may have changed the step since the shared lock was
    // dropped.
    Status* target = storedStatusFor(from, "%s: %s Cannot find status object for machine %s.\n");
    // The ack has already gone out, so a report refused here is logged and dropped without the
    // sender being told.
    if (target != nullptr &&
        !fsmCheck(ss->step->state(), target->state(), received.state())) {
        dprintfx(D_ALWAYS,
                 "%s: Cannot update step status. Current step status is %s, the step machine "
                 "status is %s, received step machine status is %s. The received step machine "
                 "status will be ignored.\n",
                 msg_prefix, ss->step->stateName(), target->stateName(), received.stateName());
        target = nullptr;
    }
    if (target == nullptr) {
        ss->UnLock(label);
        releaseStep();
        return;
    }
    // Only now, under the lock and after the re-check: a refused, abandoned
    // or second terminal report adds no usage.
    if (rollup) accumulateRollupUsages();
    applyStatus(from, received, target, function);
    if (received.state() == Status::STATE_READY &&
        (ss->step->stepVars()->flags() & StepVars::STEPVARS_FLAG_MPICHJOB) != 0)
        daemon->tryToSendMasterPort(ss);
    // Takes the state from the stored Status, not from `received`, so applyStatus has to come
    // first.
    daemon->jobStatusCommand(from, ss);
    ss->UnLock(label);
    releaseStep();
    dprintfx(D_COMMAND, "%s: Status update for step %s done.\n", msg_prefix, sid.c_str());
}
