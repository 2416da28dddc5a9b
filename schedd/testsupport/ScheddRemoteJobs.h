// Jobs of cluster north run on cluster south (a NorthSouthClusters set):
// stored in south's spool before its daemon starts, and ended by southC's
// start daemon, so that south's daemon sends their output files home.
#ifndef QV_SCHEDD_SCHEDD_REMOTE_JOBS_H
#define QV_SCHEDD_SCHEDD_REMOTE_JOBS_H

#include <fcntl.h>

#include <string>

#include "ClusterSet.h"
#include "ScheddStartdReports.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "job/ClusterFile.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "util/JobQueue.h"

namespace qvharness {

// Job southA.<number> of the user of `uid` and `gid` ("nobody"), submitted
// on north from northC, stored in `spool` with its one step Running on
// southC; its output file `from` (on south) is to go to `to` (on north),
// and its cluster information names `submitting_user`. The process's host
// map must name southC. False, with the reason in *why.
inline bool storeRemoteJob(const std::string& spool, int number, const std::string& from, const std::string& to,
                           const std::string& submitting_user, int uid, int gid, std::string* why) {
    QvMachine* machine = dynamic_cast<QvMachine*>(Machine::get_machine("southC"));
    if (machine == nullptr) {
        *why = "southC is no machine here";
        return false;
    }
    JobQueue store(spool.c_str(), O_RDWR | O_CREAT, 0660, nullptr);
    Job* job = Job::allocate();
    job->get_ref("test");
    std::string id = "southA." + std::to_string(number);
    job->host("southA");
    job->number(number);
    job->id(id.c_str());
    job->schedulerId("_Quiverstak_scheduler_ID_");
    job->step_type = Job::BATCH;
    job->submitHost("northC");
    Credential* credential = new Credential();
    credential->userName("nobody");
    credential->uid(uid);
    credential->gid(gid);
    job->credential(*credential);
    ClusterInfo* info = new ClusterInfo();
    info->submittingCluster("north");
    info->submittingUser(submitting_user.c_str());
    info->sendingCluster("north");
    job->clusterInfo(info);
    ClusterFile* file = new ClusterFile(string(to.c_str()), string(from.c_str()));
    file->resolvedRemoteName(string(from.c_str()));
    job->addClusterOutputFile(file);
    Step* step = Step::allocate();
    step->id((id + ".0").c_str());
    step->state(Step::STATE_RUNNING);
    MachineStatusSet::cursor_t cursor = nullptr;
    step->machineStatus().insert_last(*machine, cursor);
    step->machineStatus().attribute(*machine, cursor)->state(Status::STATE_RUNNING);
    job->addStep(step);
    step->job(job);
    bool stored = store.store(job) == 0;
    job->rel_ref("test");
    if (!stored) *why = "job " + id + " cannot be stored";
    return stored;
}

// southC's start daemon reports the step of job southA.<number> completed
// to south's daemon: its acknowledgement, or FakePeer::NO_ACK.
inline int reportRemoteStepCompleted(const ClusterSet& set, int number) {
    int ack = FakePeer::NO_ACK;
    set.run("south", [&] {
        FakePeer startd("southC", set.address("southC"));
        ack = sendStatusReportFrom(startd, set.address("southA"), 9606, "southA." + std::to_string(number) + ".0",
                                   Status::STATE_COMPLETED, 2);
    });
    return ack;
}

}  // namespace qvharness

#endif
