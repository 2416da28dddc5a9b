// qvsetpenv: the last step of starting a user's program. It takes the user's
// identity and environment and executes the program; it returns only when it
// fails. It runs in a child between fork and exec, or in a program that
// replaces itself (user proxy), so it must not be called in a threaded
// process that means to go on.
#ifndef QV_UTIL_USER_EXEC_H
#define QV_UTIL_USER_EXEC_H

#include "util/ProcessArgs.h"

// Executes argv[0] (a path: no search) with `argv`.
// `mode` bits (ProcessArgs spawn types):
// - SPAWNPENV: first take the identity of `user` (groups, group ids, user
//   ids, as qv_linux_setpcred) unless the process has it already, and build
//   the environment: when `envp` begins with the marker "USRENVIRON:" the
//   user's HOME, USER, LOGNAME and SHELL come first, then the entries after
//   the marker (an entry of the same name wins); entries "HOME=", "USER=",
//   "LOGNAME=" and "SHELL=" with an empty value get the user's value.
// - SPAWNV: the program is argv[0] as given (the default either way).
// `envp` null means the current environment. In a child of a threaded
// process, look the user up with qv_getUserID in the parent first: the
// child then takes the recorded identity without a lookup of its own.
// Returns -1 with errno set (ENOENT: no such user).
int qvsetpenv(const char* user, int mode, const char* const* envp, const char* const* argv);

#endif
