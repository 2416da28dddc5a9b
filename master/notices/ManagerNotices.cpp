// A notice of a new manager received, and what the master does with it:
// records the manager, steps down or moves its active entry when the new
// one is ahead of it on the role's list, tells its daemons and passes the
// notice on.
#include "ManagerNotices.h"

#include <string.h>

#include "Master.h"
#include "MasterCommands.h"
#include "RoleTransactionsIn.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"

void ManagerNoticeIn::do_command() {
    string sender = machine ? machine->getName() : string();
    dprintfx(D_FULLDEBUG, notice.received, sender.c_str());
    dprintfx(D_COMMAND, notice.trace, sender.c_str());
    Master* master = Master::theMaster;
    if (master == nullptr) return;
    bool region = notice.exchange->role->region_list;
    if (strcmp(sender.c_str(), master->myHostName().c_str()) == 0) {
        // Our own manager daemon took over: the body, if any, is not read.
        if (region && !mayBeRegionManager(master->myHostName())) {
            dprintfx(D_ALWAYS,
                     "BAD_REGMGR_NOTIFY: Received a bad region manager notify from local RegMgr.But local machine "
                     "cannot be the region manager for local machine. So I will ginore this notification.\n");
            return;
        }
        dprintfx(region ? D_ALWAYS : D_FULLDEBUG, "%s", notice.from_local);
        (master->*notice.send)();
        return;
    }
    stream->decode();
    if (!stream->route(manager)) {
        dprintfx(D_ALWAYS, "%s", notice.unreadable);
        return;
    }
    if (region && !mayBeRegionManager(manager)) {
        dprintfx(D_ALWAYS,
                 "BAD_REGMGR_NOTIFY: Received a bad region manager notify from machine %s, which cannot be the "
                 "region manager for local machine. So I will ignore this notification.\n",
                 manager.c_str());
        return;
    }
    dprintfx(D_ALWAYS, notice.received_new, manager.c_str());
    const char* label = "ManagerNoticeIn::do_command";
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigWrite(label);
    master->roleNotify(*notice.exchange, manager);
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigRead(label);
}

void Master::roleNotify(const RoleExchange& exchange, const string& manager) {
    const ManagerRole& role = *exchange.role;
    const ManagerNotice& notice = noticeOf(exchange);
    dprintfx(D_FULLDEBUG, notice.handler_got, manager.c_str());
    int type = MachineType;
    if (type & role.primary_flag) return;
    if (type & role.alternate_flag) {
        // A name off the list moves nothing here, but is still recorded.
        int index = roleEntryOf(exchange, manager);
        if (index >= 0) {
            if (index >= this->*role.my_index) return;
            if (this->*role.state == 2) exitRole(role, index);
            else if (index < this->*role.active_index) updateRoleEntry(role, index);
        }
    }
    changeLastKnown(role, manager);
    (this->*exchange.local_notices)();
    if (notice.forward) (this->*notice.forward)();
}

int Master::cm_notify(string& CM) {
    roleNotify(CM_EXCHANGE, CM);
    return 0;
}
int Master::resd_notify(string& resd) {
    roleNotify(RESD_EXCHANGE, resd);
    return 0;
}
void Master::regmgr_notify(string& RegMgr) { roleNotify(REGMGR_EXCHANGE, RegMgr); }

void registerNoticeCommands(CommandTable& table) {
    registerMasterCommand(table, CMnotifyCmd, CommandDriver<CMnotifyCommandIn>::run);
    registerMasterCommand(table, RESDnotifyCmd, CommandDriver<RESDnotifyCommandIn>::run);
    registerMasterCommand(table, RegMgrNotifyCmd, CommandDriver<RegMgrnotifyCommandIn>::run);
}
