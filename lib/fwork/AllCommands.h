// Transaction codes shared by every program, and their names for logs and
// command tables. The list itself is fwork/AllCommandsList.h; nothing here
// owns memory, and the names are static texts safe to use from any thread.
#ifndef QV_FWORK_ALL_COMMANDS_H
#define QV_FWORK_ALL_COMMANDS_H

enum AllCommands {
#define QV_COMMAND(name, code) name = code,
#include "fwork/AllCommandsList.h"
};

// Text returned for a code that has no name (a gap in 1..249, or a code
// outside 0..250); it is never an enumerator's name.
extern const char* const QV_UNKNOWN_TRANSACTION_NAME;

// The enumerator's name as text ("JobStartCmd" for 3); never null.
const char* transaction_name(int code);

#endif
