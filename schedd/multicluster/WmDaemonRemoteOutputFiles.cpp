// At the end of a job another cluster submitted: its cluster output files
// go home to a job-queue daemon of that cluster, which ends the job here
// once it has tried; without such a daemon the user is told, and the job
// ends here with its files left in place.
#include "CopyOutputFilesOutboundTx.h"
#include "ScheddJob.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "config/MClusterLists.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "job/ClusterInfo.h"
#include "util/Dprintf.h"

void WmDaemon::sendClusterOutputFilesHome(ScheddJob* sj) {
    const char* label = "void WmDaemon::stepsHaveTerminated(ScheddJob*)";
    WmJob* job = sj->_job;
    ClusterInfo* info = job->clusterInfo();
    string submitting = info->submittingCluster();
    SimpleVector<QvMachine*> schedds;
    if (getRemoteScheddList(submitting, schedds) == 0 && schedds.size() > 0) {
        (new CopyOutputFilesOutboundTx(sj, schedds))->queueOnFirst();
        return;
    }
    string here;
    QvCluster* cluster = QvConfig::this_cluster;
    if (QvMCluster* own = cluster ? cluster->getMCluster() : nullptr) {
        here = own->getName();
        own->rel_ref(label);
    }
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 55, 15,
                 "Quiverstack cannot copy output files from cluster %s to cluster %s for job %s because a machine "
                 "could not be found to send the CopyOutput transaction to in cluster %s.\nOutput files for job %s "
                 "have not been removed from cluster %s.\n",
                 here.c_str(), submitting.c_str(), job->id().c_str(), submitting.c_str(), job->id().c_str(),
                 here.c_str());
    dprintfx(D_ALWAYS, "(MUSTER) %s: %s", label, message.c_str());
    string user = info->submittingUser(), host = job->submitHost(), subject = job->id();
    sendRemoteMail(user, host, subject, message, nullptr);
    clearSpoolDirectory(job, 1);
    terminateJob(job, 1, 0);
}
