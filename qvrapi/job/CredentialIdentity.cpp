// The owner's identity from a credential: checked against this machine's
// account of the same name before anything changes, so a credential cannot
// name a user by one id and act as another.
#include <errno.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "job/Credential.h"
#include "util/EffectiveIdentity.h"
#include "util/ProcessCredentials.h"
#include "util/UserLookup.h"

namespace {

// The groups of the account `name` with primary group `gid`; empty when
// they cannot be listed.
std::vector<gid_t> accountGroups(const char* name, gid_t gid) {
    int count = 32;
    std::vector<gid_t> groups((size_t)count);
    for (int tries = 0; tries < 8; tries++) {
        int n = count;
        if (getgrouplist(name, gid, groups.data(), &n) >= 0) {
            groups.resize((size_t)n);
            return groups;
        }
        count = n > count ? n : count * 2;
        groups.resize((size_t)count);
    }
    return std::vector<gid_t>();
}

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

}  // namespace

int Credential::setUserEuid() {
    int uid = -1, gid = -1;
    // Recorded too, so that qvsetpenv later needs no lookup of its own.
    if (_user_name.empty() || qv_getUserID(_user_name.c_str(), uid, gid) != 0) return IDENTITY_NO_USER;
    if (uid != _uid) return IDENTITY_MISMATCH;
    if (gid != _gid) {
        std::vector<gid_t> groups = accountGroups(_user_name.c_str(), (gid_t)gid);
        bool member = false;
        for (gid_t g : groups) member = member || (int)g == _gid;
        if (!member) return IDENTITY_MISMATCH;
    }
    if (EffectiveIdentity::setEuid(_uid) != 0) {
        int err = errno;
        EffectiveIdentity::unsetEuid();
        errno = err;
        return IDENTITY_SWITCH_FAILED;
    }
    return 0;
}

int Credential::setCredentials() { return 0; }

void Credential::mailMsg(const char*, string& text) { text = ""; }

int Credential::setGroups() {
    // Groups change only as root: leave the effective switch first.
    while (EffectiveIdentity::depth() > 0)
        if (EffectiveIdentity::unsetEuid() != 0) return IDENTITY_SWITCH_FAILED;
    std::vector<gid_t> groups = accountGroups(_user_name.c_str(), (gid_t)_gid);
    if (groups.empty()) groups.push_back((gid_t)_gid);
    return ::setgroups(groups.size(), groups.data()) == 0 ? 0 : IDENTITY_SWITCH_FAILED;
}

int Credential::setProcessCredentials(int mask) {
    while (EffectiveIdentity::depth() > 0)
        if (EffectiveIdentity::unsetEuid() != 0) return IDENTITY_SWITCH_FAILED;
    if (_uid < 0 || _gid < 0) {
        errno = EINVAL;
        return IDENTITY_SWITCH_FAILED;
    }
    if (qv_linux_setpcred(_uid, _gid) != 0) return IDENTITY_SWITCH_FAILED;
    if (!wholly((uid_t)_uid, (gid_t)_gid)) return IDENTITY_NOT_DROPPED;
    if ((mask & 256) && _uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) return IDENTITY_NOT_DROPPED;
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
