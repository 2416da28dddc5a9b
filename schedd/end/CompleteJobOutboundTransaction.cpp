/*
 * Tells one start daemon that a step's job is complete, and removes the step on that machine when
 * the daemon does not know it or cannot be reached. do_command makes one attempt and leaves its
 * outcome in status; reInit counts the calls made to it and either asks for another attempt or
 * gives up. Both removals go through the WmDaemon with the step locked.
 */
#include "CompleteJobOutboundTransaction.h"

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {
// The answer before one is read.
const int NO_ANSWER = -2;
}  // namespace

CompleteJobOutboundTransaction::CompleteJobOutboundTransaction(ScheddStep* step, int i, WmDaemon& d)
    : OutboundStepTransAction(CompleteJobCmd, SockStream, step, REQUEUE), index(i), daemon(d) {
    origin = QV_XactSchedd;
    destination = QV_XactStartd;
    retry_count = 0;
    retry_max = 5;
}

void CompleteJobOutboundTransaction::do_command() {
    string sid = ss->ssid;
    dprintfx(D_JOB, "COMPLETE_JOB: Step %s transmitting step id to Startd at %s.\n", sid.c_str(),
             ss->machineNameAt(index));
    stream->encode();
    if (!(status = stream->route(sid))) {
        dprintfx(D_JOB, "COMPLETE_JOB: Step %s cannot send step id to Startd %s.\n", sid.c_str(),
                 ss->machineNameAt(index));
        return;
    }
    // NO_ANSWER stays in place unless an ack is read, so a lost reply cannot pass for the 0 that
    // removes the step.
    int answer = NO_ANSWER;
    status = stream->endofrecord(TRUE);
    if (status) {
        stream->decode();
        status = receive_ack(answer);
    }
    if (status <= 0 || answer == NO_ANSWER) {
        status = 0;
        dprintfx(D_ALWAYS, "COMPLETE_JOB: Step %s cannot receive ack from Startd at %s.\n", sid.c_str(),
                 ss->machineNameAt(index));
        return;
    }
    // Any nonzero answer leaves the step alone, not just 1.
    if (answer != 0) return;
    dprintfx(D_ALWAYS, "COMPLETE_JOB: Startd cannot find step %s on %s. Calling forceRemoveByMachine.\n",
             sid.c_str(), ss->machineNameAt(index));
    // The queue's thread holds no step lock; the status threads change the
    // same step, so the step layer's calls run under it.
    const char* label = "CompleteJob::do_command";
    ss->Lock(label);
    daemon.forceRemoveByMachine(ss, ss->machineAt(index));
    ss->UnLock(label);
}

OutboundTransAction::ReInitRC_t CompleteJobOutboundTransaction::reInit(int) {
    retry_count++;
    // With retry_max at 5, calls one to five return RETRY and the sixth gives up, after six
    // attempts in all.
    if (retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "COMPLETE_JOB: Step %s tried to send to Startd on %s %d times. Giving up.\n",
             ss->ssid.c_str(), ss->machineNameAt(index), retry_count);
    dprintfx(D_ALWAYS, "COMPLETE_JOB: Removing job step.\n");
    const char* label = "CompleteJob::reInit";
    ss->Lock(label);
    daemon.forceRemove(ss, index);
    ss->UnLock(label);
    return DEQUEUE;
}
