// The transactions the region manager accepts, in the order they are
// filled: code, registered name, driver and who may send it (daemons, each
// of them; the master's resource manager notice, 193, is to be taken only
// from this machine, which its class checks in its commandFilter). A code gets its
// driver with its transaction class; until then its record is read past
// with the framework's "not accepted" line and the connection goes on.
#ifndef QV_REGMGR_REG_MGR_COMMAND_TABLE_H
#define QV_REGMGR_REG_MGR_COMMAND_TABLE_H

#include <vector>

#include "fwork/CommandTable.h"

struct RegMgrCommand {
    int code;
    const char* name;
    CommandRunFunction run;  // null: not built yet
    SenderClass sender;
};

const std::vector<RegMgrCommand>& regMgrCommands();
void registerRegMgrCommands(CommandTable& table);

#endif
