// The command utilities every command links: the frame, the globals, the
// collectors, identifiers, columns, query levels and the argument check.
#ifndef QV_COMMANDS_CMDUTIL_CMD_UTIL_H
#define QV_COMMANDS_CMDUTIL_CMD_UTIL_H

#include "CellFormatting.h"
#include "CommandFrame.h"
#include "CommandGlobals.h"
#include "CommandLineCheck.h"
#include "CommandMessages.h"
#include "DisplayRecord.h"
#include "ProcIds.h"
#include "QueryLevel.h"
#include "ResourceManagerHandle.h"
#include "UserFormatList.h"
#include "WordLists.h"

#endif
