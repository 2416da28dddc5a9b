// The transactions the job-queue daemon accepts: code, registered name,
// driver and who may send it. initialize fills the process's command table
// from this list before any listener opens; a code not listed has no entry.
#ifndef QV_SCHEDD_SCHEDD_COMMAND_TABLE_H
#define QV_SCHEDD_SCHEDD_COMMAND_TABLE_H

class CommandTable;

void registerScheddCommands(CommandTable& table);

#endif
