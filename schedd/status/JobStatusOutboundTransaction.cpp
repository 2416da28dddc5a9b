/*
 * Sends a step's state to the central manager and waits for the answer. do_command runs a fixed
 * sequence in which sendDetail is the one part the rejection and completion reports replace. Each
 * stage stores its result in status and returns at the first zero, leaving the repeat to the
 * REQUEUE answer given at construction.
 */
#include "JobStatusOutboundTransaction.h"

#include "ScheddStep.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/TextFunctions.h"

namespace {

// Zero stands for a dispatch time that was never set, as in a report built from a step id alone,
// and is logged as UNKNOWN rather than as the epoch.
string timeText(time_t t) { return t == 0 ? string("UNKNOWN") : NLS_Time_r(t); }

}  // namespace

JobStatusOutboundTransaction::JobStatusOutboundTransaction(const string& step_id, int code)
    : OutboundStepTransAction(code, SockStream, nullptr, REQUEUE), sid(step_id) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
    dprintfx(D_JOB,
             "JobStatusOutboundTransAction instantiated with STRING step id = %s.\n", peerText(sid).c_str());
}

JobStatusOutboundTransaction::JobStatusOutboundTransaction(ScheddStep* ss, int code)
    : OutboundStepTransAction(code, SockStream, nullptr, REQUEUE) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
    // Without a step the fields keep their defaults: an empty id, dispatch time 0 and flag 0.
    if (ss != nullptr && ss->step != nullptr) {
        sid = ss->step->id();
        dispatch_time = ss->step->dispatchTime();
        hold_and_vacate = ss->step->hold_and_vacate ? 1 : 0;
    }
    dprintfx(D_JOB,
             "JobStatusOutboundTransAction instantiated with ScheddStep object, step id = %s, "
             "dispatched at %s.\n",
             peerText(sid).c_str(), timeText(dispatch_time).c_str());
}

void JobStatusOutboundTransaction::do_command() {
    const char* p = prefix();
    string when = timeText(dispatch_time);
    dprintfx(D_JOB,
             "%s: Sending status update for step %s, dispatched at %s, to central manager.\n", p,
             peerText(sid).c_str(), when.c_str());
    stream->encode();
    if (!(status = stream->route(sid))) {
        dprintfx(D_ALWAYS, "%s: Cannot send step id %s to central manager. Will retry.\n", p,
                 peerText(sid).c_str());
        return;
    }
    long dispatched = (long)dispatch_time;
    if (!(status = stream->route32(dispatched))) {
        dprintfx(D_ALWAYS,
                 "%s: Cannot send dispatch time, %s, for step id %s to central manager. Will "
                 "retry.\n",
                 p, when.c_str(), peerText(sid).c_str());
        return;
    }
    // sendDetail logs its own failure, so none is logged here.
    if (!(status = sendDetail())) return;
    if (!(status = stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS, "%s: Cannot send endofrecord for step %s to central manager. Will retry.\n",
                 p, peerText(sid).c_str());
        return;
    }
    // The record has to be closed before the stream is turned round, since the central manager
    // answers a complete report.
    stream->decode();
    int ack = 0;
    if (receive_ack(ack) <= 0) {
        // The writes above left status nonzero, so it must be cleared here or a report without an
        // answer would pass as delivered.
        status = 0;
        dprintfx(D_ALWAYS,
                 "%s: Cannot receive acknowledgement for step %s from central manager. Will retry.\n",
                 p, peerText(sid).c_str());
    }
}

int JobStatusOutboundTransaction::sendDetail() {
    // Central managers up to version 201 know no hold-and-vacate word.
    if (command != JobVacatedCmd || remoteVersion() <= 201) return 1;
    if (stream->route(hold_and_vacate)) return 1;
    dprintfx(D_ALWAYS, "%s: Cannot send step id %s to central manager. Will retry.\n", prefix(),
             peerText(sid).c_str());
    return 0;
}

CMRejectOutboundTransaction::CMRejectOutboundTransaction(ScheddStep* ss, int code,
                                                         const string& reject_machine)
    : JobStatusOutboundTransaction(ss, code), rejectMach(reject_machine) {}

// Unlike the base, sends its field whatever the report code or the remote version.
int CMRejectOutboundTransaction::sendDetail() {
    if (stream->route(rejectMach)) return 1;
    dprintfx(D_ALWAYS,
             "CMRejectOutTx: Cannot send reject machine, %s, for step id %s to central manager. "
             "Will retry.\n",
             rejectMach.c_str(), peerText(sid).c_str());
    return 0;
}

CMCompletionOutboundTransaction::CMCompletionOutboundTransaction(ScheddStep* ss, int code,
                                                                 int completion_code)
    : JobStatusOutboundTransaction(ss, code), completion(completion_code) {}

// The completion code is likewise sent unconditionally, and 0 is returned only when the write
// fails.
int CMCompletionOutboundTransaction::sendDetail() {
    if (stream->route(completion)) return 1;
    dprintfx(D_ALWAYS,
             "CMCompletionOutTx: Cannot send completion, %d, for step id %s to central manager. "
             "Will retry.\n",
             completion, peerText(sid).c_str());
    return 0;
}
