// The master's command table: the 26 transaction codes it accepts, each
// with its table name, the class of sender it takes and whether it takes
// the code only from its own machine's daemons. A code is accepted once
// the class that serves it registers its run function here (through
// registerMasterCommand, from registerMasterCommands); until then the
// table's member stays empty and the code is refused like any unknown one.
// The table is filled by initialize, before any listener runs.
#ifndef QV_MASTER_MASTER_COMMANDS_H
#define QV_MASTER_MASTER_COMMANDS_H

#include "fwork/CommandTable.h"

struct MasterCommand {
    int code;
    const char* name;
    SenderClass sender;
    // Taken only from this machine (ownMachineOnly in the class's filter).
    bool own_machine_only;
};

// The master command of `code`, null for a code the master does not take.
const MasterCommand* masterCommand(int code);
// Every master command, in code order; `count` gets their number.
const MasterCommand* masterCommands(int* count);

// Fills the member of `code` with its name, sender class and `run`. 0, or
// -1 for a code the master does not take (nothing changes).
int registerMasterCommand(CommandTable& table, int code, CommandRunFunction run);
// Registers the commands whose classes are built.
void registerMasterCommands(CommandTable& table);

#endif
