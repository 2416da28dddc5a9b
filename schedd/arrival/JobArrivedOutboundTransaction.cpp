/*
 * Sends one job to the central manager and waits for its acknowledgement. do_command leaves status
 * 0 when a step fails, and reInit counts the failed attempts and chooses between another try and a
 * central manager reset. The job reference taken in the constructor spans the retries and is
 * dropped in the destructor.
 */
#include "JobArrivedOutboundTransaction.h"

#include "ScheddJob.h"
#include "WmDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "JobArrivedOutboundTransaction";
}

JobArrivedOutboundTransaction::JobArrivedOutboundTransaction(Job* j, ScheddJob* sj)
    : OutboundTransAction(JobNewCmd, SockStream), job(j), schedd_job(sj) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
    schedd_job->get_jobRef(REF_LABEL);
}

JobArrivedOutboundTransaction::~JobArrivedOutboundTransaction() {
    schedd_job->rel_jobRef(REF_LABEL);
}

void JobArrivedOutboundTransaction::do_command() {
    const char* label = "virtual void JobArrivedOutboundTransaction::do_command()";
    string id = job->id();
    dprintfx(D_COMMAND | D_JOB, "JOB_NEW: Job %s queued to CM.\n", id.c_str());
    stream->encode();
    stream->routeFlag(routeFlag());
    // The shared lock covers only the coding of the job; it is released before the result is
    // checked, so no failure path keeps it and the wait for the acknowledgement runs without it.
    schedd_job->ShareLock(label);
    status = job->route(*stream);
    schedd_job->UnLock(label);
    if (!status) {
        dprintfx(D_ALWAYS, "JOB_NEW: Error sending job %s to CM.\n", id.c_str());
        return;
    }
    status = WmDaemon::theWmDaemon->sendEndingInteger(*stream);
    if (!status) {
        dprintfx(D_ALWAYS, "JOB_NEW: Error sending ending integer for job %s to CM.\n", id.c_str());
        return;
    }
    stream->decode();
    int ack = 0;
    if (receive_ack(ack) <= 0) {
        // The sends left status nonzero, so it must be cleared here or the missing acknowledgement
        // would pass for success.
        status = 0;
        dprintfx(D_ALWAYS,
                 "JOB_NEW: Cannot receive acknowledgement for job %s from central manager. Will "
                 "retry.\n",
                 id.c_str());
        return;
    }
    // Reached only after the acknowledgement, so a failed attempt leaves the spool untouched for
    // the next one.
    cleanDistributedSpool();
}

void JobArrivedOutboundTransaction::cleanDistributedSpool() {
    // The first step's flags decide for the whole job; a job without steps is left alone.
    Step* first = job->steps()->first();
    if (first == nullptr || (first->stepVars()->flags() & StepVars::STEPVARS_FLAG_DISTRIBUTE) == 0)
        return;
    dprintfx(D_FULLDEBUG, "SA: Clean spool data for distributing SA job %s .\n", job->id().c_str());
    WmDaemon::theWmDaemon->clearSpoolDirectory(job, 1);
}

OutboundTransAction::ReInitRC_t JobArrivedOutboundTransaction::reInit(int) {
    const char* label = "virtual OutboundTransAction::ReInitRC_t JobArrivedOutboundTransaction::reInit(int)";
    retry_count++;
    // With retry_max at 5, counts 1 to 5 return RETRY and count 6 goes on to the reset and
    // DEQUEUE.
    if (retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "JOB_NEW(%s): Job %s tried to send to central manager %d times. Giving up.\n",
             label, job->id().c_str(), retry_count);
    dprintfx(D_ALWAYS, "JOB_NEW(%s): Queuing ResetCMOutboundTransaction to central manager.\n", label);
    WmDaemon::theWmDaemon->resetCM();
    return DEQUEUE;
}
