/*
 * Keeps one constant table of the codes the master accepts and fills a CommandTable from it.
 * Lookups scan that table, and registration takes a code's name and sender class from it, so a
 * caller supplies only the code and the run function. A code that is missing from the table
 * therefore cannot be registered through registerMasterCommand. registerMasterCommands pairs
 * several codes with their CommandDriver functions, then passes the same CommandTable on to the
 * functions that register role, notice and Schedd-list commands.
 */
#include "MasterCommands.h"

#include "configservice/ConfigServiceTransactions.h"
#include "control/ControlCommandIn.h"
#include "control/DisableSavelogCommandIn.h"
#include "failover/RoleTransactionsIn.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "notices/ActiveSchedds.h"
#include "notices/ManagerNotices.h"
#include "roles/MasterProtocolResetCommand.h"
#include "userprocs/MasterCkptOrderInboundTransaction.h"
#include "userprocs/MasterMigrateOrderInboundTransaction.h"

namespace {
// The control command (71) checks the administrator in its body, so that
// a refusal reaches the requester: it takes any user.
const MasterCommand commands[] = {
    {ConfigStatsCmd, "ConfigStats", SENDER_DAEMON, false},
    {GetScheddListTx, "GetScheddListTx", SENDER_USER, false},
    {ProtocolResetCmd, "ProtocolReset", SENDER_DAEMON, false},
    {CMtimeoutCmd, "CMtimeout", SENDER_DAEMON, true},
    {CMnotifyCmd, "CMnotify", SENDER_DAEMON, false},
    {CMheartbeatCmd, "CMheartbeat", SENDER_DAEMON, false},
    {CMrequestCmd, "CMrequest", SENDER_DAEMON, false},
    {CMretiringCmd, "CMretiring", SENDER_DAEMON, false},
    {ControlCmd, "Control", SENDER_USER, false},
    {RawCfgCmd, "RawCfgCmd", SENDER_DAEMON, false},
    {CkptOrderCmd, "CkptOrder", SENDER_DAEMON, false},
    {HierarchicalFailureCmd, "HierarchicalFailure", SENDER_DAEMON, false},
    {HierarchicalMessageCmd, "HierarchicalMessage", SENDER_DAEMON, false},
    {DisableSavelogCmd, "DisableSavelog", SENDER_DAEMON, true},
    {RegMgrNotifyCmd, "RegMgrNotify", SENDER_DAEMON, false},
    {RESDtimeoutCmd, "RESDtimeout", SENDER_DAEMON, true},
    {RESDnotifyCmd, "RESDnotify", SENDER_DAEMON, false},
    {RESDheartbeatCmd, "RESDheartbeat", SENDER_DAEMON, false},
    {RESDrequestCmd, "RESDrequest", SENDER_DAEMON, false},
    {RESDretiringCmd, "RESDretiring", SENDER_DAEMON, false},
    {RegMgrTimeoutCmd, "RegMgrTimeout", SENDER_DAEMON, true},
    {RegMgrHeartbeatCmd, "RegMgrHeartbeat", SENDER_DAEMON, false},
    {RegMgrRequestCmd, "RegMgrRequest", SENDER_DAEMON, false},
    {RegMgrRetiringCmd, "RegMgrRetiring", SENDER_DAEMON, false},
    {DeregisterHostCmd, "DeregisterHostCmd", SENDER_DAEMON, false},
    {MigrateOrderCmd, "MigrateOrder", SENDER_DAEMON, false},
};
// Derived from the array, so a new row is counted without a second edit.
const int command_count = sizeof(commands) / sizeof(commands[0]);
}  // namespace

// Scans from the start and returns the first match, so a duplicated code would hide its later row.
// The pointer leads into the constant table and stays valid for the whole run.
const MasterCommand* masterCommand(int code) {
    for (const MasterCommand& c : commands)
        if (c.code == code) return &c;
    return nullptr;
}

// A caller that needs only the rows may pass null for the count.
const MasterCommand* masterCommands(int* count) {
    if (count) *count = command_count;
    return commands;
}

// The lookup comes first, so an unknown code returns -1 before the table is touched; otherwise the
// result is that of table.set. own_machine_only is not passed on here.
int registerMasterCommand(CommandTable& table, int code, CommandRunFunction run) {
    const MasterCommand* c = masterCommand(code);
    if (c == nullptr) return -1;
    return table.set(code, c->name, run, c->sender);
}

// Return codes are not looked at: a code used here without a row in the commands array would stay
// unregistered with no message.
void registerMasterCommands(CommandTable& table) {
    // Each command's class registers itself here as it is built.
    registerMasterCommand(table, ControlCmd, CommandDriver<ControlCommandIn>::run);
    registerMasterCommand(table, DisableSavelogCmd, CommandDriver<DisableSavelogCommandIn>::run);
    registerMasterCommand(table, ConfigStatsCmd, CommandDriver<QvConfigStatsInboundTx>::run);
    registerMasterCommand(table, RawCfgCmd, CommandDriver<InboundRawConfiguratorTransAction>::run);
    registerMasterCommand(table, DeregisterHostCmd, CommandDriver<DeregisterHostCommandIn>::run);
    registerMasterCommand(table, ProtocolResetCmd, CommandDriver<MasterProtocolResetCommand>::run);
    registerMasterCommand(table, CkptOrderCmd, CommandDriver<MasterCkptOrderInboundTransaction>::run);
    registerMasterCommand(table, MigrateOrderCmd, CommandDriver<MasterMigrateOrderInboundTransaction>::run);
    registerRoleCommands(table);
    registerNoticeCommands(table);
    registerScheddListCommand(table);
}
