/*
 * Builds the list of accepted transactions once and passes its entries on to the framework's
 * command table. Each row ties a code and a registered name to the driver instantiated for its
 * transaction class. The daemon's initialize asks for the registration once the framework's own
 * initialisation has succeeded.
 */
#include "RegMgrCommandTable.h"

#include "AdapterStatusInboundTransaction.h"
#include "GetEnergyCoEfficientsCommand.h"
#include "RESDnotifyInboundTransaction.h"
#include "RemoveStartdMonitoringInboundTransaction.h"
#include "SendAllAdaptersInboundTransaction.h"
#include "StartdInfoInboundTransaction.h"
#include "config/StartdShutdownCommand.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"

const std::vector<RegMgrCommand>& regMgrCommands() {
    // Built at the first call and kept for the life of the process, so the returned reference
    // stays valid and later calls see the same rows.
    static const std::vector<RegMgrCommand> commands = {
        {SendAllAdapters, "SendAllAdapters", CommandDriver<SendAllAdaptersInboundTransaction>::run, SENDER_DAEMON},
        {AdapterStatusCmd, "AdapterStatus", CommandDriver<AdapterStatusInboundTransaction>::run, SENDER_DAEMON},
        {RemoveStartdMonitoringCmd, "RemoveStartdMonitoring",
         CommandDriver<RemoveStartdMonitoringInboundTransaction>::run, SENDER_DAEMON},
        {RESDnotifyCmd, "RESDnotify", CommandDriver<RESDnotifyInboundTransaction>::run, SENDER_DAEMON},
        {StartdInfoTransaction, "StartdInfo", CommandDriver<StartdInfoInboundTransaction>::run, SENDER_DAEMON},
        {StartdShutdownCmd, "StartdShutdown", CommandDriver<StartdShutdownCommand>::run, SENDER_DAEMON},
        {GetEnergyCoEfficientsCmd, "GetNodeCoEfficients", CommandDriver<GetEnergyCoEfficientsCommand>::run,
         SENDER_DAEMON},
    };
    return commands;
}

// A row without a driver is skipped, so its code never reaches the table through this call.
void registerRegMgrCommands(CommandTable& table) {
    for (const RegMgrCommand& c : regMgrCommands())
        if (c.run != nullptr) table.set(c.code, c.name, c.run, c.sender);
}
