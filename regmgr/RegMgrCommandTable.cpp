#include "RegMgrCommandTable.h"

#include "fwork/AllCommands.h"

const std::vector<RegMgrCommand>& regMgrCommands() {
    static const std::vector<RegMgrCommand> commands = {
        {SendAllAdapters, "SendAllAdapters", nullptr, SENDER_DAEMON},
        {AdapterStatusCmd, "AdapterStatus", nullptr, SENDER_DAEMON},
        {RemoveStartdMonitoringCmd, "RemoveStartdMonitoring", nullptr, SENDER_DAEMON},
        {RESDnotifyCmd, "RESDnotify", nullptr, SENDER_DAEMON},
        {StartdInfoTransaction, "StartdInfo", nullptr, SENDER_DAEMON},
        {StartdShutdownCmd, "StartdShutdown", nullptr, SENDER_DAEMON},
        {GetEnergyCoEfficientsCmd, "GetNodeCoEfficients", nullptr, SENDER_DAEMON},
    };
    return commands;
}

void registerRegMgrCommands(CommandTable& table) {
    for (const RegMgrCommand& c : regMgrCommands())
        if (c.run != nullptr) table.set(c.code, c.name, c.run, c.sender);
}
