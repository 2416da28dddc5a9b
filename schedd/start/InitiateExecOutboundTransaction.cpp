/*
 * Sends a step id to the start daemon and waits for a single int, on which the step's fate
 * depends. A negative answer makes do_command vacate the step, while cancel_requeue has the daemon
 * reject it by the machine index kept from construction.
 */
#include "InitiateExecOutboundTransaction.h"

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

InitiateExecOutboundTransaction::InitiateExecOutboundTransaction(ScheddStep* step, int i, WmDaemon& d)
    : OutboundStepTransAction(InitiateExecCmd, SockStream, step, REQUEUE), index(i), daemon(d) {
    origin = QV_XactSchedd;
    destination = QV_XactStartd;
    retry_max = 0;
}

void InitiateExecOutboundTransaction::do_command() {
    string sid = ss->ssid;
    dprintfx(D_JOB | D_FULLDEBUG, "EXEC_START: Step %s transmitting to Startd.\n", sid.c_str());
    stream->encode();
    status = stream->route(sid);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) return;
    stream->decode();
    int answer = 0;
    status = receive_ack(answer);
    // A failed receive leaves the step alone, as does an answer of 0 or more: status tells of the
    // transfer, answer of the start.
    if (status <= 0 || answer >= 0) return;
    QvMachine* m = ss->machineAt(index);
    dprintfx(D_ALWAYS, "EXEC_START: Step %s Startd unable to process exec start on %s. Vacating job step.\n",
             sid.c_str(), m != nullptr ? m->getName().c_str() : "");
    const char* label = "InitiateExec::do_command";
    ss->Lock(label);
    daemon.vacateStep(ss, nullptr);
    ss->UnLock(label);
}

void InitiateExecOutboundTransaction::cancel_requeue() {
    dprintfx(D_ALWAYS, "EXEC_START: Rejecting job step %s.\n", ss->ssid.c_str());
    daemon.purgeReject(ss, index);
}
