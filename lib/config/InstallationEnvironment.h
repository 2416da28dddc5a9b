// Which installation a program belongs to, from the environment: QUIVR_CONFIG
// names another master file and QUIVR_SHM_KEY another segment key. A program
// started set-user-id (or set-group-id) honours them only when the user who
// ran it is root, since otherwise anyone could point a privileged program at
// a configuration of their own. Plain values; the ids are taken once, at
// construction, so tests can give their own.
#ifndef QV_CONFIG_INSTALLATION_ENVIRONMENT_H
#define QV_CONFIG_INSTALLATION_ENVIRONMENT_H

#include <sys/types.h>

#include "util/String.h"

struct ProcessIds {
    uid_t real_uid = 0;
    uid_t effective_uid = 0;
    gid_t real_gid = 0;
    gid_t effective_gid = 0;
    bool secure_exec = false;  // the kernel ran the program set-id (AT_SECURE)

    // The ids of this process.
    static ProcessIds current();
    // Started set-user-id or set-group-id, or running with ids that differ.
    bool setId() const;
};

class InstallationEnvironment {
public:
    explicit InstallationEnvironment(const ProcessIds& ids = ProcessIds::current()) : ids(ids) {}

    // The variables are honoured: not a set-id program, or its real uid is 0.
    bool trusted() const;
    // QUIVR_CONFIG when honoured and not empty, else "/etc/Quivr.cfg".
    string masterConfigPath() const;
    // QUIVR_CONFIG is honoured and set.
    bool configVariableSet() const;
    // QUIVR_SHM_KEY is honoured and set; its value (decimal, atoix) in *key.
    bool shmKey(int* key) const;

private:
    ProcessIds ids;
};

#endif
