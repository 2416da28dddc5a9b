/*
 * Takes one job over from a command's stream, in order: header, job, then a batch job's files,
 * with an answer sent back between the parts. do_command puts the job in the daemon's trees, gives
 * it a new store key and host, and stores it under the job record's lock. It then drops that lock,
 * queues a manager transaction and sleeps on a shared MoveSpoolWait until that transaction ends.
 * Failures go back twice: as an answer on the stream and, once a job has been decoded, through
 * result() to the command's own port. The job id change event goes out last, after a successful
 * manager answer.
 */
#include "movespool/MoveSpoolJobsInboundTransaction.h"

#include <memory>

#include "MoveSpoolJobsOutboundTransactions.h"
#include "MoveSpoolResults.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/JobIdChangedRmEvent.h"
#include "job/ReturnData.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/JobQueue.h"

namespace {

// Besides marking log lines, this names the holder in reference and lock calls, so the taking and
// the releasing call pass the same label.
const char* const LABEL = "virtual void MoveSpoolJobsInboundTransaction::do_command()";

// Dereferenced without a check, so the daemon object must exist before a transaction is built: the
// constructor already goes through here.
WmDaemon& daemon() { return *WmDaemon::theWmDaemon; }

// The received job's reference of this transaction.
struct HeldJob {
    // The job must not be null, so do_command builds this after its null check. The destructor
    // then covers every later return, and copying is deleted because a copy would release the same
    // reference twice.
    explicit HeldJob(WmJob* j) : job(j) { job->get_ref(LABEL); }
    ~HeldJob() { job->rel_ref(LABEL); }
    HeldJob(const HeldJob&) = delete;
    HeldJob& operator=(const HeldJob&) = delete;
    WmJob* job;
};

}  // namespace

MoveSpoolJobsInboundTransaction::MoveSpoolJobsInboundTransaction(QvStream& s, Machine* m)
    : InboundTransAction(s, m), my_hostname(daemon().ownMachineName()), myMachine(daemon().ownMachine()) {}

// Separate from send_ack, which answers on the open stream: this goes to api_port on the sending
// host, so both must have been set from the header. An unknown sender gives an empty host name.
void MoveSpoolJobsInboundTransaction::result(WmJob* j, int rc, const string& text, int delete_job) {
    // Where the command waits: its port on the machine that sent the job.
    string host = machine != nullptr ? machine->getName() : string("");
    daemon().sendMoveSpoolReturnData(j, FINAL_DATA, rc, text, api_port, host, delete_job);
}

void MoveSpoolJobsInboundTransaction::do_command() {
    WmDaemon& d = daemon();
    dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s:  Processing job.\n", LABEL);

    // 1-2: the header.
    stream->decode();
    // The three header fields are read in the order the sender wrote them. A failure here is
    // answered with -1 alone, since there is no job yet to send a result for.
    if (!stream->route(last_job)) {
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS): Error receiving last_job from API.\n");
        send_ack(-1);
        return;
    }
    dprintfx(D_COMMAND, "@@@ MoveSpoolJobsCmd lastjob %d\n", last_job);
    if (last_job == 1) dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s: Received last_job.\n", LABEL);
    if (!stream->route(api_port)) {
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS): Error receiving api_port from API.\n");
        send_ack(-1);
        return;
    }
    if (!stream->route(orig_schedd_host)) {
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS): Error receiving original_schedd_host of jobs from API.\n");
        send_ack(-1);
        return;
    }
    stream->skiprecord();
    status = send_ack(1);

    // 3-4: the job.
    stream->decode();
    Element* decoded = nullptr;
    // The stream may hold an element of another type. The cast then leaves job null while decoded
    // still points to the object, which is why decoded is what gets discarded below.
    if (Element::route_decode(*stream, decoded)) job = dynamic_cast<WmJob*>(decoded);
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Cannot receive job from qvr_move_spool API %s.\n", LABEL,
                 machine != nullptr ? machine->getName().c_str() : "");
        send_ack(-1);
        Element::discard(decoded);
        return;
    }
    HeldJob held(job);
    jid = job->id();

    // 5: a daemon that is draining takes no job.
    ScheddState state = d.getScheddState();
    // Checked before insertJob, so a refusal leaves nothing in the trees to undo; the held
    // reference is simply released on return.
    if (state == scheddDrained || state == scheddDraining) {
        send_ack(2);
        message = moveSpoolDrainedText(my_hostname);
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: %s", LABEL, message.c_str());
        result(job, -38, message, 0);
        return;
    }

    // 6: the trees. The id stays the job's: it names the job in the trees
    // and to its user whoever manages it.
    job->idFixed(1);
    // Both values must be read before step 10 changes the host: the event at the end needs the old
    // id, and old step ids may be built from the old host.
    string old_job_id = job->resmgrjobid();
    string old_host = job->host();
    // A job already known under this id is refused with answer 3. This is the one result here sent
    // with delete_job set to 1, and the existing job is left alone.
    if (d.insertJob(job, 0) != 0) {
        send_ack(3);
        message = moveSpoolDuplicateText(my_hostname, peerText(jid));
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: %s", LABEL, message.c_str());
        result(job, -1, message, 1);
        return;
    }

    // 7: the job's record, locked until the job is stored.
    sj = d.findJob(jid);
    // No lock is held between the insert and this lookup, so the record may be missing by now. The
    // result is sent while the job is still at hand, then the job is deleted.
    if (sj == nullptr) {
        send_ack(4);
        message = moveSpoolJobLostText(peerText(jid), true);
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s", message.c_str());
        result(job, -33, message, 0);
        d.deleteJob(job);
        return;
    }
    sj->Lock(LABEL);

    // 8: the steps' machine states as this daemon keeps them.
    Machine* peer = Thread::getThread() != nullptr ? Thread::getThread()->remoteMachine() : nullptr;
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        string sid = s->id();
        ScheddStep* ss = d.findStep(sid, LABEL);
        if (ss == nullptr) continue;
        // The step is locked inside the job record's lock, the same order the start daemon
        // transaction uses; the reverse order could deadlock against it.
        ss->Lock(LABEL);
        if (ss->machineCount() > 0) {
            // An unknown peer is treated like a newer one. For example, version 220 leads to
            // initStatus, while 219 has just its dispatch usages reset.
            if (peer == nullptr || peer->getLastKnownVersion() > 219)
                ss->initStatus();
            else
                ss->step->resetDispatchUsages();
        }
        ss->UnLock(LABEL);
        ss->rel_stepRef(LABEL);
    }

    // 9: a key of this daemon's store, so that the job's record and spool
    // files never meet those of a local job of the same number.
    int key = d.createCluster();
    // Nothing is stored yet, but the job is already in the trees, so it must be terminated there.
    // The record stays locked until that is done, then its reference is given back.
    if (key < 0) {
        send_ack(-1);
        message = moveSpoolStoreText(peerText(jid));
        dprintfx(D_ALWAYS, "%s", message.c_str());
        result(job, -34, message, 0);
        d.clearSpoolDirectory(job, 1);
        d.terminateJob(job, 0, false);
        sj->UnLock(LABEL);
        sj->rel_jobRef(LABEL);
        return;
    }
    job->jobqueue_key = key;

    // 10: this daemon is the job's manager now.
    Vector<string> old_step_ids(0, 5), new_step_ids(0, 5);
    cursor = nullptr;
    // A step without a recorded id gets one built from its own id and the old host: step "a.7.0"
    // from host "b" becomes "a.7.0@b". Both lists are filled by the same walk over the steps, so
    // their entries correspond.
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor))
        old_step_ids.insert(s->resmgrid().empty() ? s->id() + "@" + old_host : s->resmgrid());
    job->host(my_hostname);
    string new_job_id = job->resmgrjobid();
    cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        s->resmgrid(s->id() + "@" + my_hostname);
        new_step_ids.insert(s->resmgrid());
    }
    // From here on the job itself knows where the command waits. The outbound transactions pass
    // just the job when they send a result, with no port or host.
    job->movespoolPort(api_port);
    job->movespoolHost(machine != nullptr ? machine->getName() : string(""));

    // 11-13: the files, then the store.
    bool batch = job->step_type == Job::BATCH;
    if (batch) stream->skiprecord();
    // The sender must expect a different number of good answers by job type. An interactive job
    // gets three: header, this one, stored. A batch job gets four, with one more after its
    // executables.
    send_ack(1);
    bool kept = !batch || receiveFiles(job);
    // Skipped when the files failed, because receiveFiles has then already sent the answer and the
    // result. A missing job queue counts as a failed store.
    if (kept && (d.jobQueue == nullptr || d.jobQueue->store(job) < 0)) {
        message = moveSpoolStoreText(peerText(jid));
        dprintfx(D_ALWAYS, "%s", message.c_str());
        send_ack(-1);
        result(job, -34, message, 0);
        kept = false;
    }
    if (!kept) {
        // 16: the job goes again.
        d.clearSpoolDirectory(job, 1);
        d.terminateJob(job, 0, false);
        sj->UnLock(LABEL);
        sj->rel_jobRef(LABEL);
        return;
    }
    // Sent after the store succeeded, so the sender does not hear of success for a job that is not
    // yet on record.
    send_ack(1);
    // The lock must go before the wait below: tellMachines locks this same record before the wait
    // is posted, so holding it here would leave both sides blocked.
    sj->UnLock(LABEL);
    sj->rel_jobRef(LABEL);
    sj = nullptr;

    // 14-15.
    bool own = WmDaemon::isOwnSchedulerJob(job);
    if (own)
        dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS): Update the Central Manager daemon for Quivr jobs.\n");
    else
        dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS): Update the Resource Manager daemon for non-Quivr jobs.\n");
    // Shared ownership keeps the semaphore alive for whichever side finishes last, the handler or
    // the transaction.
    std::shared_ptr<MoveSpoolWait> wait = std::make_shared<MoveSpoolWait>();
    MoveSpoolJobsManagerOutboundTransaction* t = new MoveSpoolJobsManagerOutboundTransaction(
        own ? MoveSpoolJobsManagerOutboundTransaction::CENTRAL_MANAGER
            : MoveSpoolJobsManagerOutboundTransaction::RESOURCE_MANAGER,
        job, orig_schedd_host, last_job, wait);
    // This reference keeps the transaction valid for giveUp when it was not queued, and until the
    // outcome has been read when it was.
    t->get_ref(LABEL);
    int queued = own ? d.queueNegotiator(t) : d.queueResourceManager(t);
    // A manager that is not known cannot be reached either; the move goes on.
    if (queued)
        wait->done.p();
    else
        t->giveUp();
    // Set by manager answer 1 alone. After answer 2 or a give-up the machines may have been told,
    // yet this is still 0 and no event is sent.
    bool succeeded = wait->succeeded != 0;
    t->rel_ref(LABEL);
    if (!succeeded) return;

    dprintfx(D_FULLDEBUG, "Send QVR_JOB_ID_CHANGE_EVENT for job %s, the new job manager is %s.\n",
             peerText(old_job_id).c_str(), my_hostname.c_str());
    JobIdChangedRmEvent* event = JobIdChangedRmEvent::createNew();
    event->schedulerId(job->schedulerId());
    event->oldJobId = old_job_id;
    event->newJobId = new_job_id;
    event->newJobMgr = job->host();
    event->oldStepList = old_step_ids;
    event->newStepList = new_step_ids;
    // The registrations are shared, so the event is queued under their lock, after its fields have
    // been filled in.
    d._scheduler_registrations.lock(LABEL);
    d._scheduler_registrations.queueEvent(event);
    d._scheduler_registrations.unlock(LABEL);
}

// Reads the executables, a flag, and the job command file if the flag is not 0. Each failure sends
// answer -1 and result -6 itself, so the caller has just the cleanup left to do.
bool MoveSpoolJobsInboundTransaction::receiveFiles(WmJob* j) {
    WmDaemon& d = daemon();
    stream->decode();
    if (!d.receiveSubmitExecutables(*stream, j)) {
        send_ack(-1);
        message = moveSpoolExecutablesText(my_hostname, peerText(jid), d.spoolDirectory());
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: %s", LABEL, message.c_str());
        result(j, -6, message, 0);
        return false;
    }
    stream->skiprecord();
    send_ack(1);
    int jcf = 0;
    stream->decode();
    if (!stream->route(jcf)) {
        send_ack(-1);
        message = moveSpoolJcfFlagText(my_hostname, peerText(jid));
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: %s", LABEL, message.c_str());
        result(j, -6, message, 0);
        return false;
    }
    // No answer is sent on either successful return; the caller's answer after the store serves
    // for this last part too.
    if (jcf == 0) return true;
    stream->skiprecord();
    if (!d.receiveSubmitUsersJCF(*stream, j)) {
        send_ack(-1);
        message = moveSpoolJcfText(my_hostname, peerText(jid));
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: %s", LABEL, message.c_str());
        result(j, -6, message, 0);
        return false;
    }
    return true;
}
