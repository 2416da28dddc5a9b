// The flags of the commands' messages and the messages more than one
// utility prints. Messages for the user are written by the default printer,
// standard output unless a command chooses the standard-error printer.
#ifndef QV_COMMANDS_CMDUTIL_COMMAND_MESSAGES_H
#define QV_COMMANDS_CMDUTIL_COMMAND_MESSAGES_H

#include "util/DebugFlags.h"
#include "util/Dprintf.h"

// A catalog message: a set and number follow, the text is the built-in one.
const DebugFlags USER_MESSAGE = D_ALWAYS | D_NOHEADER | D_CATALOG;
// Usage texts and plain lines, with no catalog entry.
const DebugFlags PLAIN_MESSAGE = D_ALWAYS | D_NOHEADER;

// 2512-010, for a utility that hands its failure back to the caller.
void printOutOfMemory();

#endif
