/*
 * Sends a step's id to the start daemon on one of its machines and acts on the int that comes
 * back. do_command makes one attempt and changes the step only on an answer of -1. reInit counts
 * the attempts and either asks for another or gives up and forces the machine idle, while
 * cancel_requeue handles a withdrawn order. The changes themselves are made by the step and the
 * daemon object.
 */
#include "StartdVacateOutboundTransaction.h"

#include <cerrno>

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

StartdVacateOutboundTransaction::StartdVacateOutboundTransaction(ScheddStep* step, int i, WmDaemon& d)
    : OutboundStepTransAction(VacateJobCmd, SockStream, step, DO_NOT_REQUEUE), index(i), daemon(d) {
    origin = QV_XactSchedd;
    destination = QV_XactStartd;
    retry_count = 0;
    retry_max = 3;
}

void StartdVacateOutboundTransaction::do_command() {
    string sid = ss->ssid;
    dprintfx(D_JOB, "VACATE_FRGN_JOB: Step %s enqueued to Startd on %s.\n", sid.c_str(), ss->machineNameAt(index));
    stream->encode();
    if (!(status = stream->route(sid))) {
        dprintfx(D_ALWAYS, "VACATE_FRGN_JOB: Step %s cannot send id to %s. errno = %d.\n", sid.c_str(),
                 ss->machineNameAt(index), errno);
        return;
    }
    int answer = NO_ANSWER;
    status = stream->endofrecord(TRUE);
    if (status) {
        stream->decode();
        status = receive_ack(answer);
    }
    // The second test catches a receive that reports success but leaves answer untouched.
    if (status <= 0 || answer == NO_ANSWER) {
        dprintfx(D_ALWAYS, "VACATE_FRGN_JOB: Step %s cannot receive ack from machine %s. Will requeue.\n",
                 sid.c_str(), ss->machineNameAt(index));
        return;
    }
    // Any other answer completes the order with nothing changed here.
    if (answer != -1) return;
    // The queue's thread holds no step lock; the status threads change the
    // same step, so the step layer's calls run under it.
    const char* label = "StartdVacate::do_command";
    ss->Lock(label);
    ss->requeueStep(index, Status::STATE_VACATED);
    daemon.rejectStep(ss, index);
    ss->UnLock(label);
}

OutboundTransAction::ReInitRC_t StartdVacateOutboundTransaction::reInit(int) {
    // With retry_max at 3, calls one to three raise the count to 1, 2 and 3 and retry; the fourth
    // makes it 4 and gives up. Under another requeue_flag the count is not raised and retries have
    // no limit.
    if (requeue_flag == DO_NOT_REQUEUE && ++retry_count > retry_max) {
        dprintfx(D_ALWAYS, "VACATE_FRGN_JOB: Step %s cannot contact Startd on %s. Purging vacate request.\n",
                 ss->ssid.c_str(), ss->machineNameAt(index));
        const char* label = "StartdVacate::reInit";
        ss->Lock(label);
        daemon.forceIdle(ss, index);
        ss->UnLock(label);
        return DEQUEUE;
    }
    dprintfx(D_ALWAYS, "VACATE_FRGN_JOB: Step %s retrying vacate request to %s.\n", ss->ssid.c_str(),
             ss->machineNameAt(index));
    return RETRY;
}

void StartdVacateOutboundTransaction::cancel_requeue() {
    dprintfx(D_JOB, "VACATE_FRGN_JOB: Calling purgeIdle for step %s.\n", ss->ssid.c_str());
    daemon.purgeIdle(ss, index);
}
