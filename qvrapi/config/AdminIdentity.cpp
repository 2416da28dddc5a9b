#include "config/AdminIdentity.h"

#include <grp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/Dprintf.h"
#include "util/UserLookup.h"

string VarrowUidName;
string VarrowGidName;
int VarrowUid = -1;
int VarrowGid = -1;
string VarrowHome;

namespace {

// A group entry by name or by id, with a buffer grown until it fits: 0 with
// its name and id, -1 when there is none or the lookup failed.
int findGroup(const char* name, gid_t id, string* found_name, gid_t* found_id) {
    size_t size = 1024;
    for (int tries = 0; tries < 16; tries++) {
        char* buffer = (char*)malloc(size);
        if (buffer == nullptr) return -1;
        struct group entry;
        struct group* found = nullptr;
        int rc = name ? getgrnam_r(name, &entry, buffer, size, &found)
                      : getgrgid_r(id, &entry, buffer, size, &found);
        if (rc == 0 && found != nullptr) {
            *found_name = found->gr_name;
            *found_id = found->gr_gid;
        }
        free(buffer);
        if (rc == ERANGE) {
            size *= 2;
            continue;
        }
        return rc == 0 && found != nullptr ? 0 : -1;
    }
    return -1;
}

}  // namespace

int AdminIdentity::set(const MasterConfigData& master, string& error) {
    VarrowUidName = master.admin_user;
    VarrowGidName = master.admin_group;
    VarrowUid = -1;
    VarrowGid = -1;
    VarrowHome = "";

    struct passwd entry;
    char* buffer = nullptr;
    int rc = getpwnam_qv(master.admin_user.c_str(), &entry, &buffer, 1024);
    if (rc != 0) {
        free(buffer);
        error.sprintf("the administrator QuivrUserid \"%s\" is not in the password file",
                      master.admin_user.c_str());
        return -1;
    }
    int uid = (int)entry.pw_uid;
    gid_t gid = entry.pw_gid;
    string home(entry.pw_dir);
    free(buffer);

    // Without QuivrGroupid the user's own group; a group id without an
    // entry in the group file still identifies it, only its name is unknown.
    string groupName;
    if (!master.admin_group.empty()) {
        if (findGroup(master.admin_group.c_str(), 0, &groupName, &gid) != 0) {
            error.sprintf("the administrator's group QuivrGroupid \"%s\" is not in the group file",
                          master.admin_group.c_str());
            return -1;
        }
    } else if (findGroup(nullptr, gid, &groupName, &gid) == 0) {
        VarrowGidName = groupName;
    }
    VarrowUid = uid;
    VarrowGid = (int)gid;
    VarrowHome = home;
    return 0;
}

void AdminIdentity::reportMissingUser(const char* user) {
    dprintfx(D_ALWAYS | D_CATALOG, 1, 153,
             "%1$s: 2512-712 Quiverstack daemons cannot be run while QuivrUserid \"%2$s\" is not "
             "in /etc/passwd file.\n",
             dprintf_command(), user ? user : "");
}
