/*
 * Receives the role messages sent to a master and passes them to the Master object. A command
 * table entry runs a command class through CommandDriver, and the class's constructor has already
 * chosen the RoleExchange, so one do_command body serves three roles. Each body logs the sender,
 * makes the checks that belong to the message and then calls the matching role method of
 * Master::theMaster. When there is no master object the message is logged and otherwise dropped.
 */
#include "RoleTransactionsIn.h"

#include "Master.h"
#include "MasterCommands.h"
#include "RoleExchange.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/HierarchicalFailureIn.h"
#include "fwork/HierarchicalMessageIn.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/SenderFilters.h"
#include "util/Dprintf.h"

// A command without a machine record yields an empty name, so the handlers can log and pass it on
// without a null test.
string RoleCommandIn::senderName() const { return machine ? machine->getName() : string(); }

// Answers false until both the master and the cluster configuration exist, so an early heartbeat
// is refused.
bool mayBeRegionManager(const string& sender) {
    Master* master = Master::theMaster;
    QvCluster* cluster = QvConfig::this_cluster;
    if (master == nullptr || cluster == nullptr) return false;
    Machine* mine = Machine::find_machine(master->myHostName().c_str(), 1);
    QvMachine* own = dynamic_cast<QvMachine*>(mine);
    // The region is copied into a string before the reference is released, because own points to
    // the same record as mine. If the record is missing or is no QvMachine, the check runs with an
    // empty region.
    string region = own ? own->getMyRegion() : string();
    if (mine) mine->rel_ref("mayBeRegionManager");
    return cluster->checkRegionManager(region, sender);
}

void RoleHeartbeatIn::do_command() {
    string sender = senderName();
    dprintfx(D_FULLDEBUG, exchange.heartbeat_in, sender.c_str());
    dprintfx(D_COMMAND, exchange.heartbeat_trace, sender.c_str());
    Master* master = Master::theMaster;
    if (master == nullptr) return;
    // Only a role with a region_list is checked here. In that case a sender outside this machine's
    // region managers is logged and never reaches roleHeartbeat, so it renews no entry.
    if (exchange.role->region_list && !mayBeRegionManager(sender)) {
        dprintfx(D_ALWAYS,
                 "BAD_REGMGR_HEARTBEAT: Received a bad RegMgrheartbeat from machine %s, which cannot be the "
                 "region manager for local machine. So I will ignore this message\n",
                 sender.c_str());
        return;
    }
    master->roleHeartbeat(exchange, sender);
}

void RoleRequestIn::do_command() {
    string sender = senderName();
    if (exchange.request_in) dprintfx(D_FULLDEBUG, exchange.request_in, sender.c_str());
    dprintfx(D_COMMAND, exchange.request_trace, sender.c_str());
    if (Master::theMaster) Master::theMaster->roleRequest(exchange, sender);
}

void RoleRetiringIn::do_command() {
    string sender = senderName();
    dprintfx(D_FULLDEBUG, exchange.retiring_in, sender.c_str());
    dprintfx(D_COMMAND, exchange.retiring_trace, sender.c_str());
    if (Master::theMaster) Master::theMaster->roleRetiring(exchange, sender);
}

// The decision rests on the machine record of the sender, not on the manager name in the body,
// which has not been read at this point.
int RoleTimeoutIn::commandFilter() { return ownMachineOnly(machine); }

void RoleTimeoutIn::do_command() {
    string sender = senderName();
    dprintfx(D_FULLDEBUG, exchange.timeout_in, sender.c_str());
    dprintfx(D_COMMAND, exchange.timeout_trace, sender.c_str());
    stream->decode();
    // The body must be decoded before the master is called; an unreadable name ends the command,
    // so roleTimeout never runs with a partly read manager.
    if (!stream->route(manager)) {
        dprintfx(D_ALWAYS, "%s", exchange.timeout_unreadable);
        return;
    }
    dprintfx(D_FULLDEBUG, exchange.timeout_read, manager.c_str());
    if (Master::theMaster) Master::theMaster->roleTimeout(exchange, string(manager));
}

// The code and the class on a line must belong to the same role, because the class alone selects
// the exchange: CMrequestCmd paired with RESDrequestCommandIn would run the resource manager's
// handler.
void registerRoleCommands(CommandTable& table) {
    registerMasterCommand(table, CMheartbeatCmd, CommandDriver<CMheartbeatCommandIn>::run);
    registerMasterCommand(table, RESDheartbeatCmd, CommandDriver<RESDheartbeatCommandIn>::run);
    registerMasterCommand(table, RegMgrHeartbeatCmd, CommandDriver<RegMgrheartbeatCommandIn>::run);
    registerMasterCommand(table, CMrequestCmd, CommandDriver<CMrequestCommandIn>::run);
    registerMasterCommand(table, RESDrequestCmd, CommandDriver<RESDrequestCommandIn>::run);
    registerMasterCommand(table, RegMgrRequestCmd, CommandDriver<RegMgrrequestCommandIn>::run);
    registerMasterCommand(table, CMretiringCmd, CommandDriver<CMretiringCommandIn>::run);
    registerMasterCommand(table, RESDretiringCmd, CommandDriver<RESDretiringCommandIn>::run);
    registerMasterCommand(table, RegMgrRetiringCmd, CommandDriver<RegMgrretiringCommandIn>::run);
    registerMasterCommand(table, CMtimeoutCmd, CommandDriver<CMtimeoutCommand>::run);
    registerMasterCommand(table, RESDtimeoutCmd, CommandDriver<RESDtimeoutCommand>::run);
    registerMasterCommand(table, RegMgrTimeoutCmd, CommandDriver<RegMgrtimeoutCommand>::run);
    registerMasterCommand(table, HierarchicalFailureCmd, CommandDriver<HierarchicalFailureIn>::run);
    registerMasterCommand(table, HierarchicalMessageCmd, CommandDriver<HierarchicalMessageIn>::run);
}
