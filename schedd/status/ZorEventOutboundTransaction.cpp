/*
 * Delivers one step's state over a stream and decides what happens when delivery fails. The
 * constructor fixes the route from schedd to API and takes a job reference that the destructor
 * returns. do_command sends the ids and the step, then waits for the answer, and reInit counts
 * failed attempts against retry_max.
 */
#include "ZorEventOutboundTransaction.h"

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "ZorEventOutboundTransaction";
}

ZorEventOutboundTransaction::ZorEventOutboundTransaction(ScheddStep* step)
    : OutboundStepTransAction(APIEventCmd, SockStream, step, REQUEUE),
      schedd_job(step != nullptr ? step->schedd_job : nullptr) {
    origin = QV_XactSchedd;
    destination = QV_XactAPI;
    retry_max = 2;
    // The pointer is kept in a member so that the destructor releases exactly the job referenced
    // here, under the same label.
    if (schedd_job != nullptr) schedd_job->get_jobRef(REF_LABEL);
}

ZorEventOutboundTransaction::~ZorEventOutboundTransaction() {
    if (schedd_job != nullptr) schedd_job->rel_jobRef(REF_LABEL);
}

// status stays 0 on every early return and becomes 1 only when receive_ack gives a value above
// zero.
void ZorEventOutboundTransaction::do_command() {
    const char* label = "virtual void ZorEventOutboundTransaction::do_command()";
    status = 0;
    Job* job = ss->step->job();
    if (job == nullptr) return;
    string host = job->submitHost();
    string job_id = job->id();
    string step_id = ss->step->id();
    stream->encode();
    if (!stream->route(job_id)) {
        dprintfx(D_ALWAYS, "API_EVENT: Cannot send job id %s to API on %s.\n", job_id.c_str(),
                 host.c_str());
        return;
    }
    if (!stream->route(step_id)) {
        dprintfx(D_ALWAYS, "API_EVENT: Cannot send step id %s to API on %s.\n", step_id.c_str(),
                 host.c_str());
        return;
    }
    stream->routeFlag(routeFlag());
    // The shared lock keeps the step from changing while it is encoded. It is dropped before the
    // wait for the reply, so a slow peer does not hold it.
    ss->ShareLock(label);
    int sent = ss->step->route(*stream);
    ss->UnLock(label);
    if (!sent) {
        dprintfx(D_ALWAYS, "API_EVENT: Cannot send step %s to API on %s.\n", step_id.c_str(),
                 host.c_str());
        return;
    }
    if (!stream->endofrecord(TRUE)) return;
    dprintfx(D_JOB, "API_EVENT: Sent step %s to API on %s successfully.\n", step_id.c_str(),
             host.c_str());
    stream->decode();
    int reply = 0;
    status = receive_ack(reply) > 0;
}

OutboundTransAction::ReInitRC_t ZorEventOutboundTransaction::reInit(int) {
    Job* job = ss->step->job();
    string host = job != nullptr ? job->submitHost() : string("unknown");
    int port = job != nullptr ? job->apiPort() : -1;
    retry_count++;
    // With retry_max at 2, the counts 1 and 2 return RETRY and 3 returns DEQUEUE.
    if (retry_count <= retry_max) {
        dprintfx(D_ALWAYS, "API_EVENT: Step %s cannot notify API on %s port %d. Retrying notification.\n",
                 ss->ssid.c_str(), host.c_str(), port);
        return RETRY;
    }
    dprintfx(D_ALWAYS,
             "API_EVENT: Maximum retries exceeded for step %s on %s to port %d. Cancelling "
             "notification.\n",
             ss->ssid.c_str(), host.c_str(), port);
    return DEQUEUE;
}
