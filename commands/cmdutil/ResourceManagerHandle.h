// The commands' way to the resource manager: the query interface's handle,
// opened on a configuration that names one.
#ifndef QV_COMMANDS_CMDUTIL_RESOURCE_MANAGER_HANDLE_H
#define QV_COMMANDS_CMDUTIL_RESOURCE_MANAGER_HANDLE_H

#include "util/String.h"

class QvError;
class QvrHandle;

// The library's explanation of `error`, then the command's end with 1.
[[noreturn]] void exitWithQueryError(QvError* error);

// Opens the handle; `primary` gets the first of RESOURCE_MGR_LIST. When
// the library fails, when there is no configuration (2512-023) or when it
// names no resource manager, prints the message and ends the command with 1.
QvrHandle* openResourceManagerHandle(string& primary);

#endif
