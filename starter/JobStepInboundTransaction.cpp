// The step's arrival from the start daemon (128).
#include <memory>

#include "JobMgr.h"
#include "Starter.h"
#include "StarterInboundTransactions.h"
#include "StarterStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"

// Reads the level and the job, answers 1, then hands the job to the starter. A failed read or a
// different job returns before the answer is written, so the start daemon gets no acknowledgement
// from here.
void JobStepInboundTransaction::serve() {
    Starter* starter = Starter::theStarter;
    const char* step = Starter::step_id.c_str();
    dprintfx(D_JOB, "%s Received JOB STEP command.\n", step);
    stream->routeFlag(routeWord(QV_XactStartd, QV_XactStarter, JobStepCmd));
    stream->decode();
    // Ours until adopted: a step refused or not needed goes with it.
    std::unique_ptr<Job> job(new Job());
    int level = -1;
    status = stream->route(level);
    if (!status) level = -1;
    if (status) {
        Element* into = job.get();
        status = Element::route_decode(*stream, into);
    }
    if (status) status = stream->skiprecord();
    dprintfx(D_COMMAND, "@@@ JobStepCmd jobid %s\n", job->id().c_str());
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not receive job step from Startd.\n", step);
        return;
    }
    JobMgr* mgr = starter != nullptr ? starter->job_mgr : nullptr;
    bool held = mgr != nullptr && mgr->the_job != nullptr;
    // Only a different job id is refused. The same job arriving again passes on and is
    // acknowledged, but the copy already held stays in use.
    if (held && mgr->the_job->id() != job->id()) {
        dprintfx(D_ALWAYS, "%s Received job step %s from Startd while processing another job step %s.\n",
                 step, job->id().c_str(), mgr->the_job->id().c_str());
        return;
    }
    stream->encode();
    int ack = 1;
    status = stream->route(ack);
    if (status) status = stream->endofrecord(TRUE);
    // The job is assigned only after the acknowledgement was sent; when that fails, the new job is
    // deleted on return and the starter's manager is unchanged.
    if (!status) {
        dprintfx(D_ALWAYS, "Job -.-.- could not send ack to Startd.\n");
        return;
    }
    Step* first = job->steps()->first();
    // The cast gives null for an empty step list or another kind of step, and the level is then
    // dropped.
    if (StarterStep* own = dynamic_cast<StarterStep*>(first)) own->level(level);
    if (first != nullptr) {
        dprintfx(D_NETWORK, "ZOR: %s: step=%p(%s) step->number_of_networks=%d assigned to Starter\n",
                 __PRETTY_FUNCTION__, (void*)first, first->id().c_str(), first->networkCount());
        if (starter != nullptr) starter->number_of_networks = first->networkCount();
    }
    // release() ends the local ownership, so assignJob has to take the job over. A repeated job,
    // or one without a starter, is deleted on return.
    if (!held && starter != nullptr) starter->assignJob(job.release());
}
