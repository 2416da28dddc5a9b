// The administrator's identity, the user and group the daemons work as when
// they are not root: QuivrUserid and QuivrGroupid of the master file looked
// up in the password and group files. The globals are set at start-up and on
// reconfiguration, under the configuration write lock; readers hold the
// configuration lock.
#ifndef QV_CONFIG_ADMIN_IDENTITY_H
#define QV_CONFIG_ADMIN_IDENTITY_H

#include "config/MasterConfigData.h"
#include "util/String.h"

extern string VarrowUidName;  // the administrator's user name
extern string VarrowGidName;  // the administrator's group name
extern int VarrowUid;         // -1 while unknown
extern int VarrowGid;         // -1 while unknown
extern string VarrowHome;     // the administrator's home directory

class AdminIdentity {
public:
    // Sets the globals from the master file's QuivrUserid (default "quivr")
    // and QuivrGroupid (default the user's own group). Fails closed: when the
    // user or the group is not found, the ids become -1 and the home empty
    // (the names keep what was asked for) and -1 is returned with the reason
    // in `error`. 0 on success.
    static int set(const MasterConfigData& master, string& error);

    // Writes 2512-712 for a missing administrator user (flags D_ALWAYS with
    // the catalog, set 1, number 153), with the program's name.
    static void reportMissingUser(const char* user);
};

#endif
