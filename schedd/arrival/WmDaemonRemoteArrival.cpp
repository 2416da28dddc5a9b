// Job arrival of a job for another cluster, from its submitter (34) or
// forwarded by a daemon of this cluster (138): never stored here, it goes
// to the metric decision or straight on toward its cluster.
#include "ScheddJob.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "fwork/AllCommands.h"
#include "fwork/ListenInfo.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/ReturnData.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

// The caller's job reference lasts until this returns. Since the job was never stored,
// terminateJob gets 0 here where the local path passes 1.
void WmDaemon::remoteJobArrived(QvStream& stream, WmJob* job, bool forwarded) {
    // 9: the second acknowledgement.
    if (!send_ack(stream, 1)) {
        clearSpoolDirectory(job, 1);
        terminateJob(job, 0, false);
        return;
    }
    // Not null: the caller comes here only for a job with cluster information.
    ClusterInfo* ci = job->clusterInfo();
    int command = ci->transferRequest() == 1 ? MoveJobCmd : JobArrivedCmd;
    // 10: a submission's exported credentials cannot go with the job.
    if (!forwarded && job->credential() != nullptr && job->credential()->receiveExportedCreds(stream) < 0) {
        string text;
        text.sprintf("Unable to forward credentials for Job %s.\n", job->id().c_str());
        dprintfx(D_ALWAYS, "%s", text.c_str());
        // The positive acknowledgement is already out, so the failure travels as return data, sent
        // before the job is deleted.
        QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, FINAL_DATA, JobArrivedCmd, -1, text);
        clearSpoolDirectory(job, 1);
        deleteJob(job);
        return;
    }
    ListenInfo::peerDone();
    // 11.
    if (job->submittingCredential() == nullptr) job->submittingCredential(job->credential());

    // 13.
    string id = job->id();
    ScheddJob* record = findJob(id);
    if (record == nullptr) {
        string text;
        text.sprintf("Unable to find recently arrived job %s[%s] in job tree. No further processing will occur.\n",
                     job->id().c_str(), peerText(job->name()).c_str());
        dprintfx(D_ALWAYS, "%s", text.c_str());
        clearSpoolDirectory(job, 1);
        QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, FINAL_DATA, JobArrivedCmd, -1, text);
        terminateJob(job, 0, false);
        return;
    }
    // 14.
    string error;
    if (ci->metricRequest() != 0) {
        dprintfx(D_MULTICLUSTER, "(MUSTER) JOB_ARRIVED: Job has made a metric request, calling processClusterMetric.\n");
        // The failure branches here and below do not return, so that control still reaches the
        // release of the record.
        if (processClusterMetric(record, error) != 0) {
            QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, FINAL_DATA, command, -1, error);
            dprintfx(D_ALWAYS, "(MUSTER) %s: %s.\n", __func__, error.c_str());
            clearSpoolDirectory(job, 1);
            deleteJob(job);
        }
    } else {
        string word("qvsubmit");
        if (sendRemoteJob(ci, record, word) != 0) {
            clearSpoolDirectory(job, 1);
            deleteJob(job);
        }
    }
    // Pairs with findJob above; an early return added after that lookup must release the record
    // too.
    record->rel_jobRef(__func__);
}
