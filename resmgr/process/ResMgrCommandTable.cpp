/*
 * Holds the daemon's transaction list as one static table and copies it into the framework's
 * command table. Each row ties a code to the name it is registered under, the run function that
 * CommandDriver makes for a transaction class, and the kind of sender it is open to.
 * ResMgrDaemon::initialize calls registerResMgrCommands once the framework's own initialize has
 * returned 0.
 */
#include "ResMgrCommandTable.h"

#include "CMnotifyCommand.h"
#include "EventQueueDisabledInboundTransaction.h"
#include "startds/ForwardStartdInfoInboundTransaction.h"
#include "GetActiveScheddsInboundTransaction.h"
#include "GetEnergyCoEfficientsCommand.h"
#include "HeartbeatStatusInboundTransaction.h"
#include "JobEligibleInboundTransaction.h"
#include "jobs/MoveSpoolJobsInboundTransaction.h"
#include "QueryJobQueueSummary.h"
#include "QueryJobs.h"
#include "RmdEventInboundTransaction.h"
#include "QueryMachineVersionCommand.h"
#include "QueryRegions.h"
#include "RegMgrInfoInboundTransaction.h"
#include "RegMgrNotifyCommand.h"
#include "QueryClusters.h"
#include "QueryEnergyTags.h"
#include "QueryRegisteredHostsInboundTransaction.h"
#include "RmDeleteETagCmdInboundTransaction.h"
#include "QueryMachineGroup.h"
#include "QueryMachines.h"
#include "RmRegistrationInboundTransaction.h"
#include "ScheddInfoInboundTransaction.h"
#include "ScheddResetCommand.h"
#include "ScheddShutdownCommand.h"
#include "SendAllAdaptersInboundTransaction.h"
#include "StartdInfoInboundTransaction.h"
#include "config/StartdShutdownCommand.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"

// The list is built at the first call and shared by later ones; C++ runs that initialization once
// even when threads race for it. A row is positional and follows the field order of ResMgrCommand:
// CMnotifyCmd, "CMnotifyResd", the driver of CMnotifyCommand, SENDER_DAEMON. The registered name
// is text of its own and need not match the constant: GetEnergyCoEfficientsCmd goes in as
// "GetNodeCoEfficients". The sender class can be narrowed by the transaction itself, as
// CMnotifyCommand::commandFilter does when it accepts only the master of this machine.
const std::vector<ResMgrCommand>& resMgrCommands() {
    // Each transaction class fills its driver here as it is built.
    static const std::vector<ResMgrCommand> commands = {
        {GetActiveScheddsCmd, "GetActiveScheddsCmd", CommandDriver<GetActiveScheddsInboundTransaction>::run,
         SENDER_DAEMON},
        {QueryClustersCmd, "QueryClusters", CommandDriver<QueryClusters>::run, SENDER_USER},
        {ScheddInfoTransaction, "ScheddInfo", CommandDriver<ScheddInfoInboundTransaction>::run, SENDER_DAEMON},
        {StartdInfoTransaction, "StartdInfo", CommandDriver<StartdInfoInboundTransaction>::run, SENDER_DAEMON},
        {ScheddResetCmd, "ScheddReset", CommandDriver<ScheddResetCommand>::run, SENDER_DAEMON},
        {ScheddShutdownCmd, "ScheddShutdown", CommandDriver<ScheddShutdownCommand>::run, SENDER_DAEMON},
        {StartdShutdownCmd, "StartdShutdown", CommandDriver<StartdShutdownCommand>::run, SENDER_DAEMON},
        {QueryJobsCmd, "QueryJobs", CommandDriver<QueryJobs>::run, SENDER_USER},
        {QueryMachinesCmd, "QueryMachines", CommandDriver<QueryMachines>::run, SENDER_USER},
        {CMnotifyCmd, "CMnotifyResd", CommandDriver<CMnotifyCommand>::run, SENDER_DAEMON},
        {SendAllAdapters, "SendAllAdapters", CommandDriver<SendAllAdaptersInboundTransaction>::run, SENDER_DAEMON},
        {MoveSpoolJobsCmd, "MoveSpoolJobs", CommandDriver<MoveSpoolJobsInboundTransaction>::run, SENDER_DAEMON},
        {RegMgrNotifyCmd, "RegMgrNotifyCmd", CommandDriver<RegMgrNotifyCommand>::run, SENDER_DAEMON},
        {RmRegisterCmd, "RegisterScheduler", CommandDriver<RmRegistrationInboundTransaction>::run, SENDER_USER},
        {RmApiEventCmd, "RmApiEvent", CommandDriver<RmdEventInboundTransaction>::run, SENDER_DAEMON},
        {SendHeartbeatStatusCmd, "HeartbeatStatus", CommandDriver<HeartbeatStatusInboundTransaction>::run,
         SENDER_DAEMON},
        {QueryRegionsCmd, "QueryRegions", CommandDriver<QueryRegions>::run, SENDER_USER},
        {RegmgrInfoTransaction, "RegionMgrInfo", CommandDriver<RegMgrInfoInboundTransaction>::run, SENDER_DAEMON},
        {QueryRegisteredHostsCmd, "QueryRegisteredHosts", CommandDriver<QueryRegisteredHostsInboundTransaction>::run,
         SENDER_DAEMON},
        {EventQueueDisabledCmd, "EventQueueDisabled", CommandDriver<EventQueueDisabledInboundTransaction>::run,
         SENDER_DAEMON},
        {ForwardStartdInfoTransaction, "ForwardStartdInfo", CommandDriver<ForwardStartdInfoInboundTransaction>::run,
         SENDER_DAEMON},
        {QueryMachineGroupCmd, "QueryMachineGroup", CommandDriver<QueryMachineGroup>::run, SENDER_USER},
        {QueryJobQueueSummaryCmd, "QueryJobQueueSummary", CommandDriver<QueryJobQueueSummary>::run,
         SENDER_USER},
        {QueryMachineVersionCmd, "QueryMachineVersion", CommandDriver<QueryMachineVersionCommand>::run,
         SENDER_DAEMON},
        {JobEligibleCmd, "JobEligible", CommandDriver<JobEligibleInboundTransaction>::run, SENDER_DAEMON},
        {QueryEnergyTagCmd, "QueryEnergyTag", CommandDriver<QueryEnergyTags>::run, SENDER_USER},
        {DeleteEnergyTagCmd, "DeleteEnergyTag", CommandDriver<RmDeleteETagCmdInboundTransaction>::run,
         SENDER_USER},
        {GetEnergyCoEfficientsCmd, "GetNodeCoEfficients", CommandDriver<GetEnergyCoEfficientsCommand>::run,
         SENDER_DAEMON},
    };
    // Static storage lets callers keep using this reference after the call returns.
    return commands;
}

// Goes through the rows in list order and sets one entry for each that has a driver. The null test
// matters only for a row listed ahead of its transaction class; every row above names a driver, so
// each listed code is passed to the table.
void registerResMgrCommands(CommandTable& table) {
    for (const ResMgrCommand& c : resMgrCommands())
        if (c.run != nullptr) table.set(c.code, c.name, c.run, c.sender);
}
