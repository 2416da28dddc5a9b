/*
 * Reports a step's eligibility time to the resource manager. The values are copied out of the step
 * under a shared lock, then sent without it, so a slow connection does not hold up those who want
 * to change the step.
 */
#include "JobEligibleOutboundTransaction.h"

#include "ScheddStep.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/MachineQueue.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

JobEligibleOutboundTransaction::JobEligibleOutboundTransaction(ScheddStep* step)
    : OutboundStepTransAction(JobEligibleCmd, SockStream, step, REQUEUE) {
    origin = QV_XactSchedd;
    destination = QV_XactResd;
}

void JobEligibleOutboundTransaction::do_command() {
    const char* label = "virtual void JobEligibleOutboundTransaction::do_command()";
    ss->ShareLock(label);
    string sid = ss->step->id();
    int eligible = (int)ss->step->eligibilityTime();
    ss->UnLock(label);
    dprintfx(D_FULLDEBUG, "Sent JOB_ELIGIBLE_TIME (%d) for %s\n", command, sid.c_str());
    stream->encode();
    // Stops at the first part that fails, so the record is closed only after both values.
    status = stream->route(sid) && stream->route(eligible) && stream->endofrecord(TRUE);
    if (!status) {
        // The transaction may have no queue, and the queue no machine; the log then says
        // "unknown".
        Machine* m = queue != nullptr ? queue->getMachine() : nullptr;
        dprintfx(D_ALWAYS, "Cannot send JOB_ELIGIBLE_TIME data to resmgr on %s\n",
                 m != nullptr ? m->getName().c_str() : "unknown");
    }
}
