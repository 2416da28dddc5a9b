// A master started set-user-id root by another user. The program is root's
// daemon and runs programs as root, so nothing of the caller's may steer
// it: before anything reads the environment, the descriptors the caller
// left open are closed, the environment is replaced by a fixed one (PATH
// alone, FIXED_PATH), -C (a directory of the caller's choice) is refused,
// and the real, effective and saved user ids all become 0. The master file
// is then the installation's own (the environment that could name another
// is gone). Once the configuration is read, the master goes on only when
// the caller is the daemons' user (QuivrUserid) or an administrator
// (QUIVR_ADMIN): Master::config asks callerAllowed.
//
// prepare runs once, first thing in main, on the only thread.
#ifndef QV_MASTER_SET_ID_START_H
#define QV_MASTER_SET_ID_START_H

#include <sys/types.h>

#include <vector>

#include "util/String.h"

class SetIdStart {
public:
    // 0 to go on; -1 when the start is refused (the reason is written to
    // standard error). A start that is not set-id changes nothing.
    static int prepare(int argc, char** argv);
    // The start was set-id by a user other than root.
    static bool active();
    // The user who started the program (its real uid at start).
    static uid_t caller();
    // `caller()` is `daemon_user` or named on `admins` (user names).
    static bool callerAllowed(const string& daemon_user, const std::vector<string>& admins);
};

#endif
