// qvrunproxy: runs a command as a running step's owner, in the step's
// environment, through the owner's login shell. It asks the step's starter
// over the step's Unix socket "<COMM>/.<step id>_child_sun", and takes the
// answer only from a listener of root or the administrator: whoever else
// could bind that path must not decide what (or as whom) this program runs.
#ifndef QV_STARTER_QVRUNPROXY_RUN_PROXY_H
#define QV_STARTER_QVRUNPROXY_RUN_PROXY_H

#include <cstdio>

#include "util/String.h"

namespace runproxy {

enum exit_code { EXIT_VERSION = 0, EXIT_TOO_FEW = 1, EXIT_FAILED = 255 };

// The program: argv as main has it; returns only when the command could not
// be run, with the exit code.
int run(int argc, char** argv);

// The step's environment (a new null-terminated array) and the owner's name
// in `uname`, or null when the starter did not answer.
const char** fetch_user_env(string& stepid, string& uname);
// The owner's login shell, /bin/sh when the account names none.
void get_user_shell(string& uname, string& shell);
// What the shell runs: "exec " before a command that begins with "/".
string commandString(const string& command);
// The debug log "/tmp/<program>.<pid>", opened for appending without
// following a link and kept only when it is a plain file of the caller with
// one link; null with the reason in `why` otherwise.
FILE* openDebugLog(const string& path, string& why);

}  // namespace runproxy

#endif
