// The owner's identity from a credential: checked against this machine's
// account of the same name before anything changes, so a credential cannot
// name a user by one id and act as another.
#include <errno.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstring>

#include "job/Credential.h"
#include "util/EffectiveIdentity.h"
#include "util/UserLookup.h"
#include "../util/process/PreparedIdentities.h"

namespace {

// Whether the thread's ids are all `uid` and `gid`, file-system ids too.
bool wholly(uid_t uid, gid_t gid) {
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0) return false;
    // setfsuid answers the id in force whatever it is given.
    uid_t fs = (uid_t)setfsuid((uid_t)-1);
    gid_t fsg = (gid_t)setfsgid((gid_t)-1);
    return r == uid && e == uid && s == uid && fs == uid && rg == gid && eg == gid && sg == gid &&
           fsg == gid;
}

bool inGroups(const PreparedIdentity& account, int gid) {
    for (int i = 0; i < account.group_count; i++)
        if ((int)account.groups[i] == gid) return true;
    return false;
}

// Process-wide changes are made as root: switches that left root (to the
// owner, in the user proxy) are undone; one to root, which a child of the
// starter has from its parent, is kept (undoing it would go back to the
// administrator's id, who may change nothing).
bool leaveSwitches() {
    while (geteuid() != 0 && EffectiveIdentity::depth() > 0)
        if (EffectiveIdentity::unsetEuid() != 0) return false;
    return true;
}

// The owner's groups as the parent's lookup recorded them (its own group
// alone without a record), for the whole process.
int setRecordedGroups(const string& name, int gid) {
    const PreparedIdentity* account = name.empty() ? nullptr : PreparedIdentities::byName(name.c_str());
    gid_t own = (gid_t)gid;
    return account != nullptr && account->group_count > 0 ? ::setgroups((size_t)account->group_count, account->groups)
                                                          : ::setgroups(1, &own);
}

}  // namespace

// Outside a child: the account is looked up afresh and recorded for the
// children started afterwards.
int Credential::verifyUid() {
    int uid = -1, gid = -1;
    if (_user_name.empty() || qv_getUserID(_user_name.c_str(), uid, gid) != 0) return IDENTITY_NO_USER;
    return uid == _uid ? 0 : IDENTITY_MISMATCH;
}

int Credential::verifyGid() {
    int uid = -1, gid = -1;
    if (_user_name.empty() || qv_getUserID(_user_name.c_str(), uid, gid) != 0) return IDENTITY_NO_USER;
    if (gid == _gid) return 0;
    const PreparedIdentity* account = PreparedIdentities::byName(_user_name.c_str());
    return account != nullptr && inGroups(*account, _gid) ? 0 : IDENTITY_MISMATCH;
}

int Credential::authorized(string& reason) {
    reason = "";
    int rc = verifyUid();
    return rc != 0 ? rc : verifyGid();
}

int Credential::setUserEuid() {
    // Recorded too, so that qvsetpenv later needs no lookup of its own.
    int rc = verifyUid();
    if (rc == 0) rc = verifyGid();
    if (rc != 0) return rc;
    if (EffectiveIdentity::setEuid(_uid) != 0) {
        int err = errno;
        EffectiveIdentity::unsetEuid();
        errno = err;
        return IDENTITY_SWITCH_FAILED;
    }
    return 0;
}

int Credential::setUserRgidEgid() {
    if (!leaveSwitches()) return IDENTITY_SWITCH_FAILED;
    if (_gid < 0) {
        errno = EINVAL;
        return IDENTITY_SWITCH_FAILED;
    }
    return ::setregid((gid_t)_gid, (gid_t)_gid) == 0 ? 0 : IDENTITY_SWITCH_FAILED;
}

int Credential::setUserRuidEuid() {
    if (!leaveSwitches()) return IDENTITY_SWITCH_FAILED;
    if (_uid < 0) {
        errno = EINVAL;
        return IDENTITY_SWITCH_FAILED;
    }
    return ::setreuid((uid_t)_uid, (uid_t)_uid) == 0 ? 0 : IDENTITY_SWITCH_FAILED;
}

int Credential::setCredentials() { return 0; }

void Credential::mailMsg(const char*, string& text) { text = ""; }

void Credential::getSupplimentalMsg(const char*, string& text) { text = ""; }

int Credential::setGroups() {
    if (!leaveSwitches()) return IDENTITY_SWITCH_FAILED;
    if (_gid < 0) {
        errno = EINVAL;
        return IDENTITY_SWITCH_FAILED;
    }
    return setRecordedGroups(_user_name, _gid) == 0 ? 0 : IDENTITY_SWITCH_FAILED;
}

int Credential::setProcessCredentials(int mask) {
    if (!leaveSwitches()) return IDENTITY_SWITCH_FAILED;
    if (_uid < 0 || _gid < 0) {
        errno = EINVAL;
        return IDENTITY_SWITCH_FAILED;
    }
    // The C library's calls change every thread of the process: no thread
    // is left with root.
    if (setRecordedGroups(_user_name, _gid) != 0 || ::setresgid((gid_t)_gid, (gid_t)_gid, (gid_t)_gid) != 0 ||
        ::setresuid((uid_t)_uid, (uid_t)_uid, (uid_t)_uid) != 0)
        return IDENTITY_SWITCH_FAILED;
    if (mask == 0) {
        uid_t r, e, s;
        gid_t rg, eg, sg;
        if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0) return IDENTITY_SWITCH_FAILED;
        bool owners = r == (uid_t)_uid && e == (uid_t)_uid && s == (uid_t)_uid && rg == (gid_t)_gid &&
                      eg == (gid_t)_gid && sg == (gid_t)_gid;
        return owners ? 0 : IDENTITY_NOT_DROPPED;
    }
    if (!wholly((uid_t)_uid, (gid_t)_gid)) return IDENTITY_NOT_DROPPED;
    if (_uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) return IDENTITY_NOT_DROPPED;
    return 0;
}

void Credential::errorMsg(int code, const char* program, string& text) {
    string line;
    switch (code) {
    case 0: return;
    case IDENTITY_NO_USER:
        line.sprintf("%s: the user %s has no account on this machine.", program, _user_name.c_str());
        break;
    case IDENTITY_MISMATCH:
        line.sprintf("%s: the credential of %s (uid %d, gid %d) does not match the user's account "
                     "on this machine.",
                     program, _user_name.c_str(), _uid, _gid);
        break;
    case PAM_SESSION_OPEN_FAILED:
    case PAM_OPEN_FAILED:
    case DLOPEN_PAM_FAILED:
        line.sprintf("%s: the system's limits of %s could not be read (code %d).", program, _user_name.c_str(),
                     code);
        break;
    case IDENTITY_NOT_DROPPED:
        line.sprintf("%s: the process could still take back the ids it gave up for %s.", program,
                     _user_name.c_str());
        break;
    default:
        line.sprintf("%s: the system refused the ids of %s (uid %d, gid %d), errno = %d (%s).",
                     program, _user_name.c_str(), _uid, _gid, errno, strerror(errno));
        break;
    }
    text += line;
}
