// The starter's command table and the check of the user entries' senders.
#include "Starter.h"
#include "StarterInboundTransactions.h"
#include "control/ControlTransactions.h"
#include "inbound/StepQueryInboundTransactions.h"
#include "parallel/ParallelInboundTransactions.h"
#include "config/AdminIdentity.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/NetRecordStream.h"
#include "job/Credential.h"
#include "job/Job.h"

// Ties each command number to a printable name and to the CommandDriver function made for its
// transaction class. Five entries pass SENDER_USER, which opens them to the senders that
// fromOwnerOrDaemon accepts; the others leave the sender class to the default of set(). A new
// command that the job's owner must be able to send therefore needs the extra argument.
void Starter::fillCommandTable() {
    CommandTable* t = commandTable();
    t->set(PingCmd, "Ping", CommandDriver<PingInboundTransaction>::run);
    t->set(SendJobStepCmd, "SendJob", CommandDriver<SendJobInboundTransaction>::run);
    t->set(JobLimitCmd, "JobLimit", CommandDriver<JobLimitInboundTransaction>::run);
    t->set(JobStepCmd, "JobStepCmd", CommandDriver<JobStepInboundTransaction>::run);
    t->set(StarterFailureCmd, "StarterFailure", CommandDriver<StartupFailureInboundTransaction>::run,
           SENDER_USER);
    t->set(InitiateExecCmd, "InitiateExecutable", CommandDriver<InitiateExecInboundTransaction>::run);
    t->set(QueryJobsCmd, "QueryJob", CommandDriver<QueryJobInboundTransaction>::run);
    t->set(CompleteJobCmd, "CompleteJob", CommandDriver<CompleteJobInboundTransaction>::run);
    t->set(JobPreemptCmd, "JobPreempt", CommandDriver<PreemptInboundTransaction>::run);
    t->set(JobResumeCmd, "JobResume", CommandDriver<UnpreemptInboundTransaction>::run);
    t->set(TaskInstancePidsUpdateCmd, "TaskInstancePidsUpdateCmd",
           CommandDriver<TaskInstancePidsUpdateInboundTransAction>::run, SENDER_USER);
    t->set(HxJobInfoCmd, "HxJobInfoCmd", CommandDriver<HxJobInfoInboundTransaction>::run, SENDER_USER);
    t->set(MoveSpoolJobsCmd, "MoveSpoolJobsCmd", CommandDriver<MoveSpoolJobsInboundTransaction>::run);
    t->set(SendMasterPortCmd, "SendMasterPortCmd", CommandDriver<SendMasterPortInboundTransaction>::run);
    t->set(SendTaskStatusCmd, "SendTaskStatusCmd", CommandDriver<SendTaskStatusInboundTransaction>::run);
    t->set(HxJobErrorCmd, "HxJobErrorCmd", CommandDriver<HxJobErrorInboundTransaction>::run, SENDER_USER);
    t->set(SignalJobCmd, "SignalJobCmd", CommandDriver<SignalJobInboundTransaction>::run);
    t->set(QueryUserEnvCmd, "QueryUserEnvCmd", CommandDriver<QueryUserEnvInboundTransaction>::run,
           SENDER_USER);
    t->set(RejectJobCmd, "RejectJobCmd", CommandDriver<RejectJobInboundTransaction>::run);
}

// With a job owned by uid 1001, a sender with uid 1001 gets 1 and one with 1002 gets 0. Before a
// job has arrived 1001 gets 0 as well, while uid 0 and VarrowUid are accepted at any time.
int Starter::fromOwnerOrDaemon(const NetRecordStream& stream) {
    int uid = (int)stream.peerUid();
    // An unknown sender is turned away first, so that its -1 can't equal another id that is also
    // unset.
    if (uid == -1) return 0;
    if (uid == 0 || uid == VarrowUid) return 1;
    // Null until the starter has a job and that job has a credential; the last line then refuses.
    Credential* owner = job ? job->credential() : nullptr;
    // The owner's uid is tested for -1 too, so an owner that was never resolved matches nobody.
    return owner != nullptr && owner->uid() != -1 && owner->uid() == uid ? 1 : 0;
}
