/*
 * Answers who a verified stream belongs to: the daemon, an administrator or an ordinary user. The
 * administrator names and the daemon's user name are process-wide, replaced together by install
 * and read under one lock. The stream checks demand a verified identity before they look at uid or
 * name, and admits and actingUser build on them.
 */
#include "fwork/SecurityUsers.h"

#include <pwd.h>

#include <set>

#include "config/Configuration.h"
#include "fwork/NetRecordStream.h"
#include "thread/Mutex.h"

namespace {
struct Users {
    Mutex lock;  // guards the members below
    std::set<string> administrators;
    // Holds until install replaces it.
    string daemon_user = "quivr";
};
Users& users() {
    static Users* u = new Users;  // never destroyed: connections may outlive main
    return *u;
}
}  // namespace

void SecurityUsers::install(const std::vector<string>& administrators, const char* daemonUser) {
    Users& u = users();
    MutexLock hold(u.lock);
    u.administrators = std::set<string>(administrators.begin(), administrators.end());
    // A null name is stored as empty, which leaves uid 0 as the only daemon uid.
    u.daemon_user = daemonUser ? daemonUser : "";
}

void SecurityUsers::install(const Configuration& config) {
    install(config.list("QUIVR_ADMIN"), config.master().admin_user.c_str());
}

bool SecurityUsers::isAdministratorName(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    Users& u = users();
    MutexLock hold(u.lock);
    return u.administrators.count(string(name)) != 0;
}

bool SecurityUsers::isDaemonUid(uid_t uid) {
    if (uid == 0) return true;
    // The value -1 means no uid, so it must not match an account.
    if (uid == (uid_t)-1) return false;
    string name;
    {
        Users& u = users();
        MutexLock hold(u.lock);
        // Copied so that the account lookup, which may be slow, does not hold up other callers of
        // the lock.
        name = u.daemon_user;
    }
    if (name.empty()) return false;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    // A missing account is reported by a zero return with found left null, so both are tested.
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof(buf), &found) != 0 || found == nullptr)
        return false;
    return pw.pw_uid == uid;
}

bool SecurityUsers::isDaemon(const NetRecordStream& stream) {
    return stream.identityState() == NetRecordStream::IDENTITY_VERIFIED &&
           isDaemonUid(stream.peerUid());
}

// Goes by the name list alone: root, when not listed, is no administrator here, though admits lets
// it through as a daemon.
bool SecurityUsers::isAdministrator(const NetRecordStream& stream) {
    return stream.identityState() == NetRecordStream::IDENTITY_VERIFIED &&
           isAdministratorName(stream.userName().c_str());
}

bool SecurityUsers::admits(SenderClass sender, const NetRecordStream& stream) {
    if (stream.identityState() != NetRecordStream::IDENTITY_VERIFIED) return false;
    // The daemon passes for each sender class, so the switch below only sorts out other users; an
    // administrator is still refused where a daemon is required.
    if (isDaemon(stream)) return true;
    switch (sender) {
        case SENDER_USER: return true;
        case SENDER_ADMINISTRATOR: return isAdministrator(stream);
        case SENDER_DAEMON: return false;
    }
    return false;
}

// Only a daemon may act under a requested name. Another user's request is ignored and the stream's
// own name returned; an unverified stream gets an empty string.
string SecurityUsers::actingUser(const NetRecordStream& stream, const char* requested) {
    if (stream.identityState() != NetRecordStream::IDENTITY_VERIFIED) return string();
    if (isDaemon(stream) && requested != nullptr && *requested != '\0') return string(requested);
    return stream.userName();
}

const char* SecurityUsers::className(SenderClass sender) {
    switch (sender) {
        case SENDER_USER: return "user";
        case SENDER_ADMINISTRATOR: return "administrator";
        case SENDER_DAEMON: return "daemon";
    }
    return "?";
}

// The stream's own answers, from the verified identity.
bool NetRecordStream::isQuiverstackAdministrator() const {
    return SecurityUsers::isAdministrator(*this);
}

#include "fwork/QvNetProcess.h"

int QvNetProcess::verify_sec_admin(const NetRecordStream& stream) {
    return SecurityUsers::isAdministrator(stream) ? 1 : 0;
}
