/*
 * Answers the requests a starter makes about its step. A do_command reads the step id from the
 * stream, has liveStep turn it into a referenced ScheddStep, checks the sender with servedTo, and
 * then sends data or changes the step. The reference from liveStep must be dropped with
 * rel_stepRef on every way out after that. Three locks are in play: the step's for the sender
 * check and for updates, the job's while the job or its credential is coded, and the executable
 * lock during the file transfer.
 */
#include "StarterRequestInboundTransactions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "HistoryFileTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/FileDesc.h"
#include "fwork/Machine.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "job/Credential.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/JobQueue.h"
#include "util/PeerText.h"

namespace {

// Origin the daemon, destination the starter.
const int JOB_TO_STARTER = 0x25000058;
const int CREDENTIAL_TO_STARTER = 0x25000051;

// A null machine is logged as "unknown", so a refusal can be reported even when the sender was
// never matched to a machine.
const char* senderName(Machine* m) { return m != nullptr ? m->getName().c_str() : "unknown"; }

// The step with a reference, or null when it is unknown or its job is gone.
ScheddStep* liveStep(const string& sid, const char* label) {
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(sid, label);
    // The reference is given back here under the label it was taken with, so a caller that gets
    // null has nothing to release.
    if (ss != nullptr && ss->step->job() == nullptr) {
        ss->rel_stepRef(label);
        ss = nullptr;
    }
    return ss;
}

// With the step lock held: `sender` is one of the step's machines and,
// when `owner_too`, the connection is a daemon's or the job owner's. A
// refusal is logged under `request`.
bool servedTo(ScheddStep* ss, Machine* sender, QvStream& stream, bool owner_too, const char* request) {
    // The cast yields null for a null sender or for one of another type, and both are refused.
    // machineIndex compares pointers, so the sender must be the very object in the step's machine
    // list, not another one with the same name.
    QvMachine* m = dynamic_cast<QvMachine*>(sender);
    bool ok = m != nullptr && WmDaemon::machineIndex(ss, m) >= 0;
    // A daemon's connection passes without the owner comparison.
    if (ok && owner_too && !SecurityUsers::isDaemon(stream)) {
        string owner = WmDaemon::jobOwner(ss->step->job());
        string acting = SecurityUsers::actingUser(stream, "");
        // The test for an empty name keeps a connection without a known user from matching a job
        // whose owner is empty too.
        ok = !acting.empty() && acting == owner;
    }
    if (!ok)
        dprintfx(D_ALWAYS, "%s: The request for step %s from %s is refused: not the step's machine or owner.\n",
                 request, ss->ssid.c_str(), senderName(sender));
    return ok;
}

// Takes the shared step lock for the check alone, for handlers that change nothing in the step
// afterwards. The MPICH handlers call servedTo directly, because they must keep the lock from the
// check through their update.
bool servedToShared(ScheddStep* ss, Machine* sender, QvStream& stream, bool owner_too, const char* request,
                    const char* label) {
    ss->ShareLock(label);
    bool ok = servedTo(ss, sender, stream, owner_too, request);
    ss->UnLock(label);
    return ok;
}

// The spool copy of the step's executable: the index its master task's
// variables hold; empty when the step has no master task.
string executablePath(ScheddStep* ss, const char* label) {
    ss->ShareLock(label);
    WmStep* step = ss->step;
    Job* job = step->job();
    Task* master = step->masterTask();
    TaskVars* vars = master != nullptr ? master->taskVars() : nullptr;
    string path;
    // The job is tested again because liveStep looked at it without this lock. An empty path makes
    // the caller answer status 0.
    if (job != nullptr && vars != nullptr)
        path = WmDaemon::theWmDaemon->executableFile(JobQueue::storeKey(*job), vars->executableIndex());
    ss->UnLock(label);
    return path;
}

}  // namespace

// The exchange runs in a fixed order: step id in, ack out, job out, starter's ack in. An ack of 0
// ends it for an unknown step.
void SendJobStepInboundTransaction::do_command() {
    const char* label = "virtual void SendJobStepInboundTransaction::do_command()";
    if (!stream->route(sid)) {
        dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error receiving step id from Starter. errno = %d.\n", errno);
        return;
    }
    ScheddStep* ss = liveStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "SEND_JOB_STEP: Cannot find the data for step %s.\n", peerText(sid).c_str());
        if (!send_ack(0)) dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error sending ack to Starter for step %s.\n", peerText(sid).c_str());
        return;
    }
    if (!servedToShared(ss, machine, *stream, false, "SEND_JOB_STEP", label)) {
        ss->rel_stepRef(label);
        return;
    }
    if (!send_ack(1)) {
        dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error sending ack to Starter for step %s.\n", peerText(sid).c_str());
        ss->rel_stepRef(label);
        return;
    }
    ScheddJob* sj = ss->schedd_job;
    sj->ShareLock(label);
    // Fetched again under the job lock, since the job may have gone after liveStep saw it.
    Job* job = ss->step->job();
    stream->encode();
    stream->routeFlag(JOB_TO_STARTER);
    bool sent = job != nullptr && job->route(*stream) && stream->endofrecord(TRUE);
    // Not held while the starter answers: a starter that never does would
    // hold up every change of the job until the inbound deadline.
    sj->UnLock(label);
    if (!sent) {
        dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error sending job to Starter for step %s.\n", peerText(sid).c_str());
    } else {
        // The stream was left encoding by the send and has to be turned round before the reply can
        // be read. Only a failure to receive the ack is reported; its value is not examined.
        stream->decode();
        int ack = 0;
        if (!stream->skiprecord() || !stream->route(ack))
            dprintfx(D_ALWAYS, "SEND_JOB_STEP: cannot receive ack from Starter for step %s.\n", peerText(sid).c_str());
    }
    ss->rel_stepRef(label);
}

// Consulted while job->route codes the job's elements, so sid must have been read by then. The
// type test limits the log line to steps, as other elements pass through here too.
int SendJobStepInboundTransaction::enableRoute(Element* element) {
    int routed = HistoryFileTransaction::onlyStep(element, sid);
    if (routed && element->sub_type() == QV_StepType)
        dprintfx(D_JOB, "SEND_JOB_STEP: Sending step %s to Starter on %s.\n", peerText(sid).c_str(), senderName(machine));
    return routed;
}

void SendExecutableInboundTransaction::do_command() {
    const char* label = "SendExCmd::do_command->findStep";
    const char* lock_label = "executable lock in SendExCmd::do_command";
    if (!stream->route(sid)) {
        dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Cannot receive step id.\n");
        return;
    }
    ScheddStep* ss = liveStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Invalid step %s.\n", peerText(sid).c_str());
        return;
    }
    if (!servedToShared(ss, machine, *stream, true, "SEND_EXECUTABLE", label)) {
        ss->rel_stepRef(label);
        return;
    }
    const char* id = sid.c_str();
    // Worked out before the executable lock is taken, so the step lock and the executable lock are
    // not held together here.
    string path = executablePath(ss, label);
    Semaphore& executable_lock = ss->step->executableLock();
    // Held for the whole transfer: the job's removal takes it for write
    // before the file goes.
    SEM_READ_LOCK(executable_lock, lock_label);
    FileDesc* fd = nullptr;
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s cannot find executable.\n", id);
    else
        fd = FileDesc::open(path.c_str(), O_RDONLY);
    // A missing path, a failed stat and a failed open all leave fd null and give status 0, with no
    // file after it. An opened file gives status 1, and its contents follow the ack.
    int status = fd != nullptr ? 1 : 0;
    stream->skiprecord();
    if (send_ack(status)) {
        dprintfx(D_JOB, "SEND_EXECUTABLE: Step %s sent status code to Starter ok.\n", id);
        if (status == 0) {
            dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s cannot find exec %s nor ckpt file %s.\n", id, path.c_str(),
                     "");
        } else {
            NetFile file(path, fd, *stream);
            long long bytes = file.send();
            // A negative count means the transfer failed, so the unsigned cast below is reached
            // only with zero or more bytes.
            if (bytes < 0) {
                dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s error sending file %s. errno = %d\n", id, path.c_str(),
                         errno);
            } else {
                dprintfx(D_JOB, "SEND_EXECUTABLE: Step %s sent exectuable file (%llu bytes).\n", id,
                         (unsigned long long)bytes);
            }
        }
    } else {
        dprintfx(D_ALWAYS, "SEND_EXECUTABLE: Step %s cannot send status code to Starter.\n", id);
    }
    // Deleted only after the NetFile using it has gone out of scope; fd may be null here, which
    // delete accepts.
    delete fd;
    // Unlocked before the step reference is dropped, because the lock is reached through the step.
    SEM_UNLOCK(executable_lock, lock_label);
    ss->rel_stepRef(label);
}

// There is no ack in this exchange: the flag and the credential are the whole reply. A job without
// a credential is logged and the starter gets nothing.
void SendCredentialsInboundTransaction::do_command() {
    const char* label = "SendCredCmd::do_command->findStep";
    if (!stream->route(sid)) {
        dprintfx(D_ALWAYS, "SEND_CREDENTIALS: Cannot receive step id from %s. errno = %d.\n", senderName(machine),
                 errno);
        return;
    }
    ScheddStep* ss = liveStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "SEND_CREDENTIALS: Unable to find step %s requested by %s.\n", peerText(sid).c_str(),
                 senderName(machine));
        return;
    }
    if (!servedToShared(ss, machine, *stream, false, "SEND_CREDENTIALS", label)) {
        ss->rel_stepRef(label);
        return;
    }
    // The framework's credentials never need a proxy process (there is no
    // DCE), so none is started here.
    ScheddJob* sj = ss->schedd_job;
    // Held while the credential is coded, as the pointer comes from the job and is used until the
    // record ends.
    sj->ShareLock(label);
    Job* job = ss->step->job();
    Credential* credential = job != nullptr ? job->credential() : nullptr;
    bool sent = false;
    if (credential != nullptr) {
        stream->encode();
        stream->routeFlag(CREDENTIAL_TO_STARTER);
        sent = credential->route(*stream) && stream->endofrecord(TRUE);
    }
    sj->UnLock(label);
    if (!sent)
        dprintfx(D_ALWAYS, "SEND_CREDENTIALS: Unable to send credentials to %s for job %s.\n", senderName(machine),
                 peerText(sid).c_str());
    ss->rel_stepRef(label);
}

// Both values are read before the step is looked up, so a message cut short changes nothing.
void MpichReadyInboundTransaction::do_command() {
    const char* label = "MpichReadyTx::do_command->findStep";
    const char* lock_label = "MpichReady::do_command";
    if (!stream->route(sid)) {
        dprintfx(D_ALWAYS, "MPICH_READY: Cannot receive step id.\n");
        return;
    }
    if (!stream->route(master_port)) {
        dprintfx(D_ALWAYS, "MPICH_READY: Cannot receive master port.\n");
        return;
    }
    dprintfx(D_JOB | D_FULLDEBUG, "MPICH_READY: Received port %d for step %s.\n", master_port, peerText(sid).c_str());
    ScheddStep* ss = liveStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "MPICH_READY: Invalid step %s.\n", peerText(sid).c_str());
        return;
    }
    // The full lock, not the shared one, since master_port is written below.
    ss->Lock(lock_label);
    if (servedTo(ss, machine, *stream, true, "MPICH_READY")) {
        // Stored before the attempt to send, because sendMasterPort takes the port from the
        // ScheddStep.
        ss->master_port = master_port;
        WmDaemon::theWmDaemon->tryToSendMasterPort(ss);
    }
    ss->UnLock(lock_label);
    ss->rel_stepRef(label);
}

void MpichTerminateStepInboundTransaction::do_command() {
    const char* label = "MpichTerm::do_command->findStep";
    const char* lock_label = "MpichTerm::do_command";
    if (!stream->route(sid)) {
        dprintfx(D_ALWAYS, "MPICH_TERMINATE: Cannot receive step id.\n");
        return;
    }
    if (!stream->route(error_msg)) {
        dprintfx(D_ALWAYS, "MPICH_TERMINATE: Cannot receive Error Msg.\n");
        return;
    }
    dprintfx(D_JOB | D_FULLDEBUG, "%s: Received MPICH terminate message %s\n", peerText(sid).c_str(), peerText(error_msg).c_str());
    ScheddStep* ss = liveStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "MPICH_TERMINATE: Invalid step %s.\n", peerText(sid).c_str());
        return;
    }
    ss->Lock(lock_label);
    if (servedTo(ss, machine, *stream, true, "MPICH_TERMINATE")) {
        // The starter's message is put on the step before the removal begins, and both happen
        // under one hold of the step lock.
        ss->step->messages(error_msg);
        WmDaemon::theWmDaemon->removeStep(ss, nullptr);
    }
    ss->UnLock(lock_label);
    ss->rel_stepRef(label);
}
