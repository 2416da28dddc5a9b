// The rc script an installation may keep in the daemons' user's home
// (".qvrc"), which the master runs as root on every reading of its
// configuration. It runs only when nobody but root and that user can have
// written it: a regular file (never through a symbolic link) owned by root
// or the daemons' user, writable by neither group nor others. It runs from
// an argument vector ("/bin/sh <path>", no command line to quote) and is
// killed when it has not ended by its deadline, since a reread holds the
// configuration write lock while it runs. Its result is logged and
// otherwise ignored.
#ifndef QV_MASTER_RC_SCRIPT_H
#define QV_MASTER_RC_SCRIPT_H

#include <sys/types.h>

#include "util/String.h"

class RcScript {
public:
    // Why the script at `path` may not be run; "" when it may. `owner` is
    // the daemons' user.
    static string refusal(const char* path, uid_t owner);
    // Runs it when it exists and may be run, within `deadline_ms`; every
    // outcome other than a clean run is logged. 0 when it ran and exited
    // with 0, 1 when there is no script, -1 otherwise.
    static int run(const char* path, uid_t owner, int deadline_ms);
};

#endif
