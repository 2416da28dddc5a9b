// The programs qvrctl runs: each from an argument vector through the
// framework's process manager (no shell), keeping the command's standard
// descriptors, and waited for before the next.
#ifndef QV_COMMANDS_QVRCTL_CHILD_RUN_H
#define QV_COMMANDS_QVRCTL_CHILD_RUN_H

#include <string>
#include <vector>

// Runs argv[0] with `argv`: 0 when it started (*exit_status its exit
// status, 128 + the signal that ended it), -1 when it could not (not an
// executable file, or no child could be made).
int runAndWait(const std::vector<std::string>& argv, int* exit_status);

#endif
