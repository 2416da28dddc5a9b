/*
 * Drives one job's files through a machine queue to a daemon of the submitting cluster.
 * queueOnFirst queues the transaction, do_command runs exchange under the job's lock, and the
 * result becomes status. Failures up to the first acknowledgement return false and leave the job
 * in place, so reInit can repeat the attempt, move to the next daemon or give up. Once that
 * acknowledgement is read, each path calls cleanupJob and returns true, even if the copy failed,
 * so files that have begun to move are not sent again.
 */
#include "CopyOutputFilesOutboundTx.h"

#include "ScheddJob.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "util/Dprintf.h"

namespace {

const char* const LABEL = "CopyOutputFilesOutboundTx";

// This cluster's name; empty without its multicluster record.
string localClusterName() {
    QvCluster* cluster = QvConfig::this_cluster;
    QvMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    if (own == nullptr) return string();
    // The name is copied before rel_ref, since the record may go away with that reference.
    string name = own->getName();
    own->rel_ref(LABEL);
    return name;
}

}  // namespace

// sj and its job are read in the initialisers, before get_jobRef runs in the body, so the caller
// must hold its own reference during construction. jid is kept as a copy for the log lines and
// mails.
CopyOutputFilesOutboundTx::CopyOutputFilesOutboundTx(ScheddJob* sj, SimpleVector<QvMachine*>& list)
    : OutboundTransAction(CopyOutputFilesCmd, SockStream), schedd_list(list), schedd_job(sj), job(sj->_job),
      clusterInfo(sj->_job->clusterInfo()), jid(sj->_job->id()) {
    origin = QV_XactSchedd;
    destination = QV_XactSchedd;
    schedd_job->get_jobRef(LABEL);
}

CopyOutputFilesOutboundTx::~CopyOutputFilesOutboundTx() { schedd_job->rel_jobRef(LABEL); }

int CopyOutputFilesOutboundTx::queueOnFirst() {
    if (schedd_list.size() > 0 && schedd_list[0] != nullptr) return schedd_list[0]->queueMClusterSchedd(this);
    get_ref(LABEL);  // nowhere to go: released here
    rel_ref(LABEL);
    return 0;
}

// Callers report the outcome before calling this, because report still reads the job's submit host
// and its cluster information. Without a daemon object nothing is cleared or ended.
void CopyOutputFilesOutboundTx::cleanupJob() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (daemon == nullptr) return;
    daemon->clearSpoolDirectory(job, 1);
    daemon->terminateJob(job, 0, 0);
}

// Logging comes first, so the outcome is on record even when there is no daemon or cluster
// information to mail it with.
void CopyOutputFilesOutboundTx::report(const string& text) {
    dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, text.c_str());
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (daemon == nullptr || clusterInfo == nullptr) return;
    string user = clusterInfo->submittingUser(), host = job->submitHost(), subject = jid, body = text,
           cluster = clusterInfo->submittingCluster();
    daemon->sendRemoteMail(user, host, subject, body, &cluster);
}

string CopyOutputFilesOutboundTx::submittingCluster() const {
    return clusterInfo ? clusterInfo->submittingCluster() : string();
}

void CopyOutputFilesOutboundTx::reportNotCopied(const string& why) {
    string text;
    dprintfToBuf(text, D_CATALOG | D_ALWAYS, 55, 10,
                 "All output files for job %s have not been copied from cluster %s to cluster %s Schedd %s.\n",
                 jid.c_str(), localClusterName().c_str(), submittingCluster().c_str(), targetSchedd.c_str());
    report(text + why);
}

void CopyOutputFilesOutboundTx::do_command() {
    QvMachine* target = schedd_list[current_schedd];
    targetSchedd = target ? target->getName() : string();
    stream->routeFlag(routeFlag());
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Sending job %s to remote Schedd %s.\n", LABEL, jid.c_str(),
             targetSchedd.c_str());
    schedd_job->Lock(LABEL);
    status = exchange() ? 1 : 0;
    schedd_job->UnLock(LABEL);
}

// One attempt; false leaves the transaction to reInit.
bool CopyOutputFilesOutboundTx::exchange() {
    stream->encode();
    Element* element = job;
    // The other cluster's daemon does not know this cluster's machines: its
    // copy of the job makes the machines its sets name instead of looking
    // them up, which would refuse the whole job.
    int locate = stream->routeListLocate();
    stream->routeListLocate(0);
    bool routed = stream->route(element);
    // Put back before the result is looked at, so that the failure path restores the stream's
    // setting too.
    stream->routeListLocate(locate);
    if (!routed) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending remote job %s to remote Schedd %s.\n", LABEL, jid.c_str(),
                 targetSchedd.c_str());
        return false;
    }
    if (!stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending endofrecord.\n", LABEL);
        return false;
    }
    stream->decode();
    int ack = -1;
    if (receive_ack(ack) <= 0) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Cannot receive acknowledgement for job %s from remote Schedd %s.\n", LABEL,
                 jid.c_str(), targetSchedd.c_str());
        return false;
    }
    // From here on the job ends whatever happens. An answer of 0 or 2 is final: no other daemon of
    // the list is asked.
    if (ack != 1) {
        // The daemon takes no files (2: the job has no cluster information
        // there, 0: refused): sending them would only fail further on.
        reportNotCopied(ack == 2 ? "The job has no cluster information for the remote Schedd.\n"
                                 : "The remote Schedd refused the output files.\n");
        cleanupJob();
        return true;
    }
    message = string();
    stream->encode();
    int rc = job->sendClusterOutputFiles(*stream, message);
    // -1 is kept to the log, with no mail from this side; the receiving transaction treats its own
    // -1 the same way.
    if (rc == -1) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
        cleanupJob();
        return true;
    }
    if (rc != 0) {
        reportNotCopied(message);
        cleanupJob();
        // No second acknowledgement is read on this path; the connection is closed instead, after
        // the user has been told and the job ended.
        if (FileDesc* fd = stream->fileDesc()) fd->close();
        return true;
    }
    stream->decode();
    ack = -1;
    if (receive_ack(ack) <= 0) {
        // The files went: the job ends here all the same.
        dprintfx(D_ALWAYS, "(MUSTER) %s: Cannot receive acknowledgement for job %s from remote Schedd %s.\n", LABEL,
                 jid.c_str(), targetSchedd.c_str());
        cleanupJob();
        return true;
    }
    // A 0 after the files is logged and ends the job, but this side sends no mail about it.
    if (ack == 0) {
        dprintfx(D_ALWAYS,
                 "(MUSTER) %s: Received an ack indicating the remote Schedd %s is not able to copy files for job %s.\n",
                 LABEL, targetSchedd.c_str(), jid.c_str());
        cleanupJob();
        return true;
    }
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 55, 11,
                 "The output files for job %s have been successfully copied from cluster %s to cluster %s Schedd %s.\n",
                 jid.c_str(), localClusterName().c_str(), submittingCluster().c_str(), targetSchedd.c_str());
    report(message);
    cleanupJob();
    return true;
}

OutboundTransAction::ReInitRC_t CopyOutputFilesOutboundTx::reInit(int) {
    // With retry_max at 5, failures one to five return RETRY, and the sixth makes the count 6 and
    // falls through. Each daemon so gets six attempts, and a list of two gets twelve before the
    // job is given up.
    if (++retry_count <= retry_max) return RETRY;
    QvMachine* failed = schedd_list[current_schedd];
    dprintfx(D_ALWAYS, "(MUSTER) %s: Failed to send transction for job %s to Schedd on %s, %d times.\n", LABEL,
             jid.c_str(), failed ? failed->getName().c_str() : "", retry_count);
    if (current_schedd + 1 < schedd_list.size()) {
        // The index and the count must be set before queueing, because do_command picks its target
        // by current_schedd. The zero gives the next daemon its own six attempts. With two
        // daemons, index 0 moves to 1, and from 1 the test above fails.
        current_schedd++;
        retry_count = 0;
        schedd_list[current_schedd]->queueMClusterSchedd(this);
        return REMOVE;
    }
    // do_command has released its lock by now, so it is taken again for the final report and
    // cleanup. The cluster information is read afresh from the job under that lock.
    schedd_job->Lock(LABEL);
    clusterInfo = job->clusterInfo();
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 55, 9,
                 "The transaction to copy output files for job %s failed to connect to a remote Schedd for cluster "
                 "%s.\n",
                 jid.c_str(), submittingCluster().c_str());
    report(message);
    cleanupJob();
    schedd_job->UnLock(LABEL);
    return DEQUEUE;
}
