#include "ScheddCommandTable.h"

#include <vector>

#include "AccountingControlInboundTransactions.h"
#include "CmQueueOrderInboundTransactions.h"
#include "ControlInboundTransaction.h"
#include "start/ForwardStartdInfoInboundTransaction.h"
#include "GetHistoryInboundTransaction.h"
#include "GetJobidInboundTransaction.h"
#include "JobArrivedInboundTransaction.h"
#include "JobModifyInboundTransaction.h"
#include "JobProgramRequestInboundTransactions.h"
#include "MachineFailureInboundTransaction.h"
#include "MigrateStartInboundTransaction.h"
#include "movespool/MoveSpoolJobsInboundTransaction.h"
#include "multicluster/ClusterMailInboundTransactions.h"
#include "multicluster/CopyOutputFilesInboundTx.h"
#include "multicluster/RemoteReturnInboundTransaction.h"
#include "remotequery/QueryMClusterCmdInboundTransaction.h"
#include "multicluster/MovedJobRemovalInboundTransactions.h"
#include "multicluster/MoveJobInboundTransaction.h"
#include "remotecmd/RemoteCmdInboundTransaction.h"
#include "remotecmd/ScheddRemoteCmdInboundTransaction.h"
#include "scaleacross/ClusterFailureInboundTransaction.h"
#include "scaleacross/DistributeJobInboundTransaction.h"
#include "scaleacross/LocalResourcesInboundTransaction.h"
#include "scaleacross/SendJobMapInboundTransaction.h"
#include "ManagerNoticeInboundTransactions.h"
#include "PreemptInboundTransactions.h"
#include "QueryInboundTransaction.h"
#include "remotejob/RemoteJobInboundTransaction.h"
#include "ReservationInboundTransactions.h"
#include "RmStartJobStepInboundTransaction.h"
#include "ScheddCkptOrderInboundTransaction.h"
#include "ScheddCkptUpdateInboundTransactions.h"
#include "ScheddControlInboundTransactions.h"
#include "ScheddMigrateOrderInboundTransaction.h"
#include "ScheddMigrateUpdateInboundTransaction.h"
#include "SchedulerRegistrationInboundTransaction.h"
#include "SendAllJobsInboundTransaction.h"
#include "StarterRequestInboundTransactions.h"
#include "JobStartInboundTransaction.h"
#include "StatusUpdateInboundTransactions.h"
#include "StepOrderInboundTransactions.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/HierarchicalFailureIn.h"

namespace {

struct ScheddCommand {
    int code;
    const char* name;
    CommandRunFunction run;
    // Central manager orders are daemon orders (their filter checks the
    // sender is the central manager); user commands are SENDER_USER and
    // administrator commands SENDER_ADMINISTRATOR.
    SenderClass sender;
};

// Each transaction class adds its line here as it is built.
const std::vector<ScheddCommand>& scheddCommands() {
    static const std::vector<ScheddCommand> commands = {
        {SendAllJobsCmd, "SendAllJobs", CommandDriver<SendAllJobsInboundTransaction>::run,
         SENDER_DAEMON},
        {GetJobidCmd, "GetJobid", CommandDriver<GetJobidInboundTransaction>::run, SENDER_USER},
        {JobArrivedCmd, "JobArrived", CommandDriver<JobArrivedInboundTransaction>::run,
         SENDER_USER},
        {QueryJobsCmd, "Query", CommandDriver<QueryInboundTransaction>::run, SENDER_USER},
        {DrainCmd, "DrainSchedd", CommandDriver<DrainInboundTransaction>::run, SENDER_DAEMON},
        {ResumeCmd, "ResumeSchedd", CommandDriver<ResumeInboundTransaction>::run, SENDER_DAEMON},
        {FlushCmd, "FlushSchedd", CommandDriver<FlushInboundTransaction>::run,
         SENDER_ADMINISTRATOR},
        {HierarchicalFailureCmd, "HierarchicalFailureCmd",
         CommandDriver<HierarchicalFailureIn>::run, SENDER_DAEMON},
        {GetHistoryCmd, "GetHistory", CommandDriver<GetHistoryInboundTransaction>::run,
         SENDER_USER},
        {CMnotifyCmd, "CM_Notify", CommandDriver<CMnotifyInboundTransaction>::run, SENDER_DAEMON},
        // The administrator test is in the body, so that a refusal reaches
        // the requester.
        {ControlCmd, "Purge", CommandDriver<ControlInboundTransaction>::run, SENDER_USER},
        {ControlAccountingCmd, "ControlAccounting",
         CommandDriver<ControlAccountingCommand>::run, SENDER_DAEMON},
        {ControlReservationAccountingCmd, "ControlReservationAccounting",
         CommandDriver<ControlReservationAccountingCommand>::run, SENDER_DAEMON},
        {RESDnotifyCmd, "RESD_Notify", CommandDriver<RESDnotifyInboundTransaction>::run,
         SENDER_DAEMON},
        {ForwardStartdInfoTransaction, "ForwardStartdInfo",
         CommandDriver<ForwardStartdInfoInboundTransaction>::run, SENDER_DAEMON},
        {SchedulerRegistrationCmd, "SchedulerRegistrationCmd",
         CommandDriver<SchedulerRegistrationInboundTransaction>::run, SENDER_DAEMON},
        {JobStartCmd, "JobStart", CommandDriver<JobStartInboundTransaction>::run, SENDER_DAEMON},
        {ScaleAcrossDispatchTx, "ScaleAcrossDispatch", CommandDriver<JobStartInboundTransaction>::run,
         SENDER_DAEMON},
        {JobFlagsCmd, "JobFlags", CommandDriver<JobFlagsInboundTransaction>::run, SENDER_DAEMON},
        {JobPrioCmd, "JobPrio", CommandDriver<JobPrioInboundTransaction>::run, SENDER_DAEMON},
        {JobModifyCmd, "JobModify", CommandDriver<JobModifyInboundTransaction>::run, SENDER_DAEMON},
        {JobNotRunCmd, "JobNotRun", CommandDriver<JobNotrunInboundTransaction>::run, SENDER_DAEMON},
        {JobTerminateCmd, "JobTerminate", CommandDriver<JobTerminateInboundTransaction>::run, SENDER_DAEMON},
        {JobEligibleCmd, "JobEligible", CommandDriver<JobEligibleInboundTransaction>::run,
         SENDER_DAEMON},
        {JobIdleCmd, "JobIdle", CommandDriver<JobIdleInboundTransaction>::run, SENDER_USER},
        {DeleteJobCmd, "DeleteJob", CommandDriver<JobDeleteInboundTransaction>::run, SENDER_USER},
        // The administrator or daemon test is in the body, so that a
        // refusal reaches the requester.
        {RmJobStepStartCmd, "RmJobStepStartCmd", CommandDriver<RmStartJobStepInboundTransaction>::run,
         SENDER_USER},
        // The start daemons' reports; each checks the sender is a machine
        // of the step.
        {JobStatusCmd, "JobStatus", CommandDriver<StatusUpdateInboundTransaction>::run,
         SENDER_DAEMON},
        {HierarchicalStatusCmd, "HierarchicalStatusCmd",
         CommandDriver<HierarchicalStatusUpdateInboundTransaction>::run, SENDER_DAEMON},
        {AcctUpdateCmd, "AcctUpdate", CommandDriver<AcctUpdateInboundTransaction>::run,
         SENDER_DAEMON},
        {HierarchicalAcctCmd, "HierarchicalAcctCmd",
         CommandDriver<HierarchicalAcctUpdateInboundTransaction>::run, SENDER_DAEMON},
        {JobPreemptCmd, "JobPreempt", CommandDriver<JobPreemptInboundTransaction>::run,
         SENDER_DAEMON},
        {JobResumeCmd, "JobResume", CommandDriver<JobResumeInboundTransaction>::run,
         SENDER_DAEMON},
        // Each checks who may act on each step, so that a refusal is
        // answered.
        {JobControlPreemptCmd, "JobControlPreempt",
         CommandDriver<JobControlPreemptInboundTransaction>::run, SENDER_USER},
        {JobControlResumeCmd, "JobControlResumeCmd",
         CommandDriver<JobControlResumeInboundTransaction>::run, SENDER_USER},
        {MachFailureCmd, "MachineFailure", CommandDriver<MachineFailureInboundTransaction>::run,
         SENDER_DAEMON},
        // Any daemon: it only ends a pause between retries.
        {EnableNegotiatorQueue, "EnableNegotiatorQueue",
         CommandDriver<EnableNegotiatorQueueInboundTransaction>::run, SENDER_DAEMON},
        {FairShareOrderCmd, "FairShareOrderCmd", CommandDriver<FairShareOrderInboundTransaction>::run,
         SENDER_DAEMON},
        // Counted only from a machine of the step.
        {BarrierCmd, "Barrier", CommandDriver<BarrierInboundTransaction>::run, SENDER_DAEMON},
        {ClearJobQueueKeyCmd, "ClearJobQueueKeyCmd",
         CommandDriver<ClearJobQueueKeyInboundTransaction>::run, SENDER_DAEMON},
        // A starter's requests; each is served only to a machine of the
        // step. The owner's are user commands: the starter sends them under
        // the job owner's effective user id, and the body checks for him.
        {SendJobStepCmd, "SendJobStep", CommandDriver<SendJobStepInboundTransaction>::run, SENDER_DAEMON},
        {SendCredentialsCmd, "SendCredentials", CommandDriver<SendCredentialsInboundTransaction>::run,
         SENDER_DAEMON},
        {SendExecutableCmd, "SendExecutable", CommandDriver<SendExecutableInboundTransaction>::run, SENDER_USER},
        {MpichReadyCmd, "MpichReadyCmd", CommandDriver<MpichReadyInboundTransaction>::run, SENDER_USER},
        {MpichTerminateStepCmd, "MpichTerminateStepCmd",
         CommandDriver<MpichTerminateStepInboundTransaction>::run, SENDER_USER},
        // A job's programs; completion and control check who may act on
        // the job, so that a refusal is answered.
        {JobCheckCmd, "JobCheck", CommandDriver<JobCheckInboundTransaction>::run, SENDER_USER},
        {CompleteJobCmd, "CompleteJob", CommandDriver<CompleteJobInboundTransaction>::run, SENDER_USER},
        {JobControlSigCmd, "JobControlSigCmd", CommandDriver<JobControlSignalInboundTransaction>::run,
         SENDER_USER},
        // A job taken over names its owner, its credential and its
        // executables, and makes this daemon the manager of another's
        // running steps: an administrator's move.
        {MoveSpoolJobsCmd, "MoveSpoolJobsCmd", CommandDriver<MoveSpoolJobsInboundTransaction>::run,
         SENDER_ADMINISTRATOR},
        // Checkpoints: the order checks its sender in the body, so that a
        // refusal reaches a waiting requester; an update is taken only
        // from a machine of its step.
        {CkptOrderCmd, "CkptOrder", CommandDriver<ScheddCkptOrderInboundTransaction>::run, SENDER_USER},
        {CkptUpdateCmd, "CkptUpdate", CommandDriver<ScheddCkptUpdateInboundTransaction>::run, SENDER_DAEMON},
        {RemoteCkptUpdateCmd, "RemoteCkptUpdate", CommandDriver<ScheddRemoteCkptUpdateInboundTransaction>::run,
         SENDER_DAEMON},
        // The owner of a reservation is the checked user.
        {MakeReservationCmd, "MakeReservationCmd", CommandDriver<MakeReservationInboundTransaction>::run,
         SENDER_USER},
        {ChangeReservationCmd, "ChangeReservationCmd",
         CommandDriver<ChangeReservationInboundTransaction>::run, SENDER_DAEMON},
        {RemoveReservationCmd, "RemoveReservationCmd",
         CommandDriver<RemoveReservationInboundTransaction>::run, SENDER_DAEMON},
        {JobBindCmd, "JobBindCmd", CommandDriver<JobBindInboundTransaction>::run, SENDER_DAEMON},
        {SendAllReservationsCmd, "SendAllReservationsCmd",
         CommandDriver<SendAllReservationsInboundTransaction>::run, SENDER_DAEMON},
        // Migration: the order checks for an administrator in the body, so
        // that a refusal reaches the requester; a migrate update can move or
        // vacate its step: daemons only, and its sender is checked against
        // the step besides; the start comes from the central manager only
        // (its filter).
        {MigrateOrderCmd, "MigrateOrder", CommandDriver<ScheddMigrateOrderInboundTransaction>::run, SENDER_USER},
        {MigrateUpdateCmd, "MigrateUpdate", CommandDriver<ScheddMigrateUpdateInboundTransaction>::run,
         SENDER_DAEMON},
        {MigrateStartCmd, "MigrateStart", CommandDriver<MigrateStartInboundTransaction>::run, SENDER_DAEMON},
        // Between clusters: daemons only, and their filters say which hosts.
        {RemoteMailCmd, "RemoteMailCmd", CommandDriver<RemoteMailInboundTransaction>::run, SENDER_DAEMON},
        {ForwardMailCmd, "ForwardMailCmd", CommandDriver<ForwardMailInboundTransaction>::run, SENDER_DAEMON},
        {RemoteReturnCmd, "RemoteReturnCmd", CommandDriver<RemoteReturnInboundTransaction>::run, SENDER_DAEMON},
        {CopyOutputFilesCmd, "CopyOutputFilesCmd", CommandDriver<CopyOutputFilesInboundTx>::run, SENDER_DAEMON},
        {QueryMClusterCmd, "QueryMClusterCmd", CommandDriver<QueryMClusterCmdInboundTransaction>::run, SENDER_DAEMON},
        {RemoteSendAllJobsCmd, "RemoteSendAllJobs", CommandDriver<SendAllJobsInboundTransaction>::run, SENDER_DAEMON},
        // From the central manager only (its filter).
        {MoveJobCmd, "MoveJobCmd", CommandDriver<MoveJobInboundTransaction>::run, SENDER_DAEMON},
        // A moved job's end: only from this cluster's machines (their filters).
        {RemoveMovedJobCmd, "RemoveMovedJobCmd", CommandDriver<RemoveMovedJobInboundTransaction>::run, SENDER_DAEMON},
        {RemoveDuplicateRemoteJobCmd, "RemoveDuplicateRemoteJobCmd",
         CommandDriver<RemoveDuplicateRemoteJobInboundTransaction>::run, SENDER_DAEMON},
        // A user's command for another cluster; the record is stamped with
        // the connection's user and machine.
        {RemoteCmd, "RemoteCmd", CommandDriver<RemoteCmdInboundTransaction>::run, SENDER_USER},
        // The sender must be an outbound host of the record's cluster, which
        // the body checks so that it can answer 2.
        {ScheddRemoteCmd, "ScheddRemoteCmd", CommandDriver<ScheddRemoteCmdInboundTransaction>::run, SENDER_DAEMON},
        {RemoteJobCmd, "RemoteJobCmd", CommandDriver<RemoteJobInboundTransaction>::run, SENDER_DAEMON},
        {ForwardRemoteJobCmd, "ForwardRemoteJobCmd", CommandDriver<ForwardRemoteJobInboundTransaction>::run,
         SENDER_DAEMON},
        // Scale-across steps: the main central manager's orders, and a
        // participating cluster's machines from that cluster's manager.
        {DistributeJobCmd, "DistributeJobCmd", CommandDriver<DistributeJobInboundTransaction>::run, SENDER_DAEMON},
        {ClusterFailureCmd, "ClusterFailure", CommandDriver<ClusterFailureInboundTransaction>::run, SENDER_DAEMON},
        {LocalResourcesTx, "LocalResourcesTx", CommandDriver<LocalResourcesInboundTransaction>::run, SENDER_DAEMON},
        {SendJobMapCmd, "SendJobMapCmd", CommandDriver<SendJobMapInboundTransaction>::run, SENDER_DAEMON},
    };
    return commands;
}

}  // namespace

void registerScheddCommands(CommandTable& table) {
    for (const ScheddCommand& c : scheddCommands()) table.set(c.code, c.name, c.run, c.sender);
}
