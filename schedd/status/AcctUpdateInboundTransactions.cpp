/*
 * Takes accounting usage reported for a running step, either for the sending machine alone or for
 * a list of machines. Both handlers decode the record, look up the step, check that the sender
 * belongs to it, acknowledge, and then copy the usage into the step's statuses under the step
 * lock. A report that cannot be matched is answered with -1 and changes nothing.
 */
#include "ScheddStep.h"
#include "StatusUpdateInboundTransactions.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

void AcctUpdateInboundTransaction::do_command() {
    const char* label = "AcctUpdateInboundTx";
    Status received;
    DispatchUsage* usage = DispatchUsage::allocate();
    received.dispatchUsage(usage);
    msg_prefix = "ACCT_UPDATE";
    stream->routeFlag(0x4200003c);
    stream->decode();
    // A failed read returns before findStep, so no acknowledgement is sent and there is no step to
    // release.
    if (!routeStepId() || !routeStatus(received)) return;
    ss = WmDaemon::theWmDaemon->findStep(sid, label);
    // Only a machine of the step may report its usage.
    QvMachine* from = sendingMachine();
    // The order of the tests matters: memberOfStep is asked only once both the ScheddStep and its
    // step are known to exist.
    bool member = ss != nullptr && ss->step != nullptr && memberOfStep(label);
    if (!member) {
        send_ack(-1);
        dprintfx(D_ALWAYS, "%s: Step %s could not be located.\n", msg_prefix, sid.c_str());
        if (ss != nullptr && ss->step != nullptr)
            dprintfx(D_ALWAYS, "%s: Machine %s is not a machine of step %s; report refused.\n",
                     msg_prefix, sender(), sid.c_str());
        releaseStep();
        return;
    }
    step = ss->step;
    // The acknowledgement goes out before the lock is taken, so the sender does not wait for it.
    // It means the report was accepted; a missing status found afterwards is only logged.
    send_ack(1);
    ss->Lock(label);
    Status* target = ss->statusOf(from);
    if (target == nullptr)
        dprintfx(D_ALWAYS, "%s: Step %s cannot find status object for %s.\n", msg_prefix,
                 sid.c_str(), sender());
    else
        applyDispatchUsage(from, target, received);
    ss->UnLock(label);
    releaseStep();
}

void HierarchicalAcctUpdateInboundTransaction::do_command() {
    const char* label = "HierarchicalAcctUpdateInboundTx";
    msg_prefix = "H_ACCT_UPDATE";
    stream->routeFlag(0x420000a0);
    stream->decode();
    if (!routeStepId() || !routeStatusList()) return;
    ss = WmDaemon::theWmDaemon->findStep(sid, label);
    // Stays -1 through the three refusals; only the last branch sets it to 1, so the single
    // send_ack below answers every case.
    int ack = -1;
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not find corresponding ScheddStep for %s .\n", msg_prefix,
                 sid.c_str());
    } else if (ss->step == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not find corresponding Step for %s .\n", msg_prefix,
                 sid.c_str());
    } else if (!memberOfStep(label)) {
        dprintfx(D_ALWAYS, "%s: Machine %s is not a machine of step %s; report refused.\n",
                 msg_prefix, sender(), sid.c_str());
    } else {
        dprintfx(D_FULLDEBUG, "%s: Found corresponding ScheddStep for %s .\n", msg_prefix,
                 sid.c_str());
        ack = 1;
        step = ss->step;
    }
    // A failed acknowledgement does not stop an accepted report: its usage is still applied below.
    if (!send_ack(ack))
        dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for step %s.\n", msg_prefix,
                 sid.c_str());
    if (ack < 0) {
        releaseStep();
        return;
    }
    ss->Lock(label);
    MachineStatusSet::cursor_t cursor = nullptr;
    // A machine without a status on either side is logged and skipped, and the rest of the list is
    // still applied.
    for (QvMachine* m = statusList.next(cursor); m != nullptr; m = statusList.next(cursor)) {
        Status* target = ss->statusOf(m);
        Status* received = statusList.attribute(*m, cursor);
        if (target == nullptr)
            dprintfx(D_ALWAYS, "%s: %s Cannot find status object for machine %s.\n", msg_prefix,
                     sid.c_str(), m->getName().c_str());
        else if (received == nullptr)
            dprintfx(D_ALWAYS, "%s:%s Null Status is received for machine %s .\n", msg_prefix,
                     sid.c_str(), m->getName().c_str());
        else
            applyDispatchUsage(m, target, *received);
    }
    ss->UnLock(label);
    releaseStep();
}
