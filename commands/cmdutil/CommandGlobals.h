// What every command holds once: its name, the catalog descriptor its
// column titles use, its exit code, and the two ends for failures that no
// command goes on from.
#ifndef QV_COMMANDS_CMDUTIL_COMMAND_GLOBALS_H
#define QV_COMMANDS_CMDUTIL_COMMAND_GLOBALS_H

#include <nl_types.h>

// The program name, %1$s of every message; set by the frame.
extern char* MyName;
// The catalog descriptor of the standard-error printer ((nl_catd)-1 when the
// catalog was not found).
extern nl_catd catd;
// The exit code, 0 at start; read and written through get_rc and set_rc.
extern int _rc;

void set_rc(int rc);
int get_rc();

// 2512-010, then the command ends with status 1.
[[noreturn]] void OutOfMemory();
// 2512-176, then the command ends with status 1.
[[noreturn]] void InternalErrors();

#endif
