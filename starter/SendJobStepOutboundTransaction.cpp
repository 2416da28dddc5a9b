/*
 * Asks a daemon for a job step and decodes the answer into the caller's job, in one run of
 * do_command over one stream that turns from sending to receiving and back. The step id and this
 * process's pid go out, an integer acknowledgement comes in, then the job itself, and a closing 1
 * goes back. `status` carries the result from stage to stage, so the first failed transfer ends
 * the exchange. The records have no other framing here, so the order of the route calls is the
 * protocol.
 */
#include "SendJobStepOutboundTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "Starter.h"
#include "StarterStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"

SendJobStepOutboundTransaction::SendJobStepOutboundTransaction(Job* job, string* step_id, QV_RouteDaemon to)
    : StarterOutboundTransaction(SendJobStepCmd, 3), job(job), step_id(step_id) {
    destination = to;
}

void SendJobStepOutboundTransaction::do_command() {
    const char* me = Starter::step_id.c_str();
    dprintfx(D_ALWAYS, "%s Sending request for job step, %s.\n", me, step_id->c_str());
    stream->encode();
    status = stream->route(*step_id);
    if (!status) {
        dprintfx(D_ALWAYS, "%s GetStep failed, could not send job step id, errno=%d.\n", me, errno);
        return;
    }
    int pid = getpid();
    dprintfx(D_JOB, "%s: mypid = %d\n", __PRETTY_FUNCTION__, pid);
    status = stream->route(pid);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) return;

    stream->decode();
    int ack = 0;
    status = stream->route(ack);
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not receive ack of step id from the Startd, errno=%d.\n", me, errno);
        return;
    }
    if (ack == 0) {
        dprintfx(D_ALWAYS, "%s Request for job step from Startd failed.\n", me);
        // The refusal is passed on through the starter's command status, because `status` is still
        // nonzero here: the transfer itself worked. enqueueToStartd resets that value before it
        // queues and turns RC_FAIL into its own result.
        if (Starter::theStarter != nullptr) Starter::theStarter->cmdStatus(Starter::RC_FAIL);
        return;
    }

    // Stays -1 when the answer comes from the job-queue daemon, and a StarterStep is then given -1
    // as its level.
    int level = -1;
    if (destination == QV_XactStartd) {
        stream->routeFlag(routeWord(QV_XactStartd, QV_XactStarter, SendJobStepCmd));
        status = stream->route(level);
    } else {
        stream->routeFlag(routeWord(QV_XactSchedd, QV_XactStarter, SendJobStepCmd));
    }
    if (status) {
        Element* into = job;
        // A null job counts as a failed receive, so the code after the check below can use job
        // without testing it.
        status = job != nullptr && Element::route_decode(*stream, into);
    }
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not receive job step from Startd.\n", me);
        return;
    }

    Step* first = job->steps()->first();
    if (StarterStep* own = dynamic_cast<StarterStep*>(first)) own->level(level);
    if (first != nullptr && first->networkCount() > 0) {
        dprintfx(D_NETWORK, "ZOR: %s: step=%p(%s) step->number_of_networks=%d assigned to Starter\n",
                 __PRETTY_FUNCTION__, (void*)first, first->id().c_str(), first->networkCount());
        if (Starter::theStarter != nullptr) Starter::theStarter->number_of_networks = first->networkCount();
    }

    stream->encode();
    int one = 1;
    status = stream->route(one);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "Job -.-.- could not send ack to Startd.\n");
}
