/*
 * Takes in a remote job and then its output files over one stream. The job is decoded first,
 * refusal decides whether this cluster accepts it and looks up the local ids, and the first
 * acknowledgement carries the verdict. Only after a 1 has been sent are files read, under a
 * credential made from those ids, and a second 1 confirms them. Every path past a readable job
 * ends at the rel_ref that pairs with get_ref.
 */
#include "CopyOutputFilesInboundTx.h"

#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "process/WmDaemon.h"
#include "records/WmJob.h"
#include "util/Dprintf.h"
#include "util/UserLookup.h"

namespace {

const char* const LABEL = "CopyOutputFilesInboundTx::do_command";

// Why the copy of `job` is refused here; empty when it may go on.
string refusal(WmJob& job, int& uid, int& gid) {
    // Used below without a null check: do_command calls this only after ruling out a job with no
    // cluster information.
    ClusterInfo* info = job.clusterInfo();
    string why;
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr || !cluster->isThisMyLocalCluster(info->submittingCluster())) {
        why.sprintf("job %s was submitted on cluster %s, not on this cluster", job.id().c_str(),
                    info->submittingCluster().c_str());
        return why;
    }
    const string& user = info->submittingUser();
    // The lookup fills uid and gid, so the test for root has to come after it; until then both
    // hold the caller's -1.
    if (user.empty() || qv_getUserID(user.c_str(), uid, gid) != 0)
        why.sprintf("the submitting user %s of job %s is not known on this cluster", user.c_str(), job.id().c_str());
    else if (uid == 0)
        why.sprintf("the submitting user %s of job %s is root", user.c_str(), job.id().c_str());
    return why;
}

}  // namespace

void CopyOutputFilesInboundTx::do_command() {
    string from = machine ? machine->getName() : string();
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Receiving remote job from %s.\n", LABEL, from.c_str());
    stream->decode();
    Element* element = nullptr;
    bool read = Element::route_decode(*stream, element) && stream->skiprecord();
    // An element of another kind also gives null here, so it is discarded like an unreadable one
    // and nothing is acknowledged.
    WmJob* job = read ? dynamic_cast<WmJob*>(element) : nullptr;
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Cannot receive job from Schedd %s.\n", LABEL, from.c_str());
        Element::discard(element);
        return;
    }
    job->get_ref(LABEL);
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    string here = daemon ? daemon->myHostName() : string();
    int uid = -1, gid = -1;
    string why;
    if (job->clusterInfo() == nullptr) {
        dprintfx(D_ALWAYS, "An invalid remote job, %s, was received by inbound Schedd %s.\n", job->id().c_str(),
                 here.c_str());
        status = send_ack(2);
    } else if (!(why = refusal(*job, uid, gid)).empty()) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: The output files from %s are refused: %s.\n", LABEL, from.c_str(),
                 why.c_str());
        status = send_ack(0);
    } else if (!(status = send_ack(1))) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending ack to outbound Schedd for remote job %s.\n", LABEL,
                 job->id().c_str());
    } else {
        ClusterInfo* info = job->clusterInfo();
        Credential* owner = new Credential();
        owner->userName(info->submittingUser());
        owner->uid(uid);
        owner->gid(gid);
        // receiveClusterOutputFiles is passed only the stream and the message, so the owner must
        // already be set on the job when it is called.
        job->credential(*owner);
        string message;
        int rc = job->receiveClusterOutputFiles(*stream, message);
        if (rc == 0) {
            status = send_ack(1);
            if (!status)
                dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending ack to outbound Schedd for remote job %s.\n", LABEL,
                         job->id().c_str());
        } else {
            dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
            // A result of -1 is only logged; other failures are mailed to the submitting user as
            // well. Neither case sends a second acknowledgement.
            if (rc != -1 && daemon != nullptr) {
                string user = info->submittingUser(), host = job->submitHost(), subject = job->id(),
                       cluster = info->submittingCluster();
                daemon->sendRemoteMail(user, host, subject, message, &cluster);
            }
            status = 0;
        }
    }
    job->rel_ref(LABEL);
}
