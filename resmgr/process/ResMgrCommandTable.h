// The transactions the resource manager accepts: code, registered name,
// driver and who may send it. Every code has its sender class from the
// start; a code gets its driver with its transaction class, and until then
// has no entry (its record is skipped and the connection goes on).
// initialize fills the process's command table from this list before the
// listener opens.
#ifndef QV_RESMGR_RES_MGR_COMMAND_TABLE_H
#define QV_RESMGR_RES_MGR_COMMAND_TABLE_H

#include <vector>

#include "fwork/CommandTable.h"

struct ResMgrCommand {
    int code;
    const char* name;
    CommandRunFunction run;  // null: not built yet, no entry
    // Daemons' reports and orders are SENDER_DAEMON; the users' queries
    // and requests SENDER_USER (a body that needs more checks the verified
    // user itself).
    SenderClass sender;
};

const std::vector<ResMgrCommand>& resMgrCommands();
void registerResMgrCommands(CommandTable& table);

#endif
