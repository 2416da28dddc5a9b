// Who a verified connection is allowed to be: the administrator list
// (QUIVR_ADMIN, names matched exactly) and the daemons' user (QuivrUserid;
// uid 0 counts as a daemon too). Process-wide, installed from the
// configuration at start-up and on reconfiguration; any thread, under its own
// lock. Every answer rests on the stream's verified identity, never on a
// name a request carries.
#ifndef QV_FWORK_SECURITY_USERS_H
#define QV_FWORK_SECURITY_USERS_H

#include <sys/types.h>

#include <vector>

#include "fwork/SecuritySenderClass.h"
#include "util/String.h"

class Configuration;
class NetRecordStream;

class SecurityUsers {
public:
    static void install(const std::vector<string>& administrators, const char* daemonUser);
    static void install(const Configuration& config);

    static bool isAdministratorName(const char* name);
    // uid 0, or the uid of the daemons' user on this host.
    static bool isDaemonUid(uid_t uid);

    // The stream's verified sender belongs to `sender` (a daemon passes every
    // class, an administrator the user class too). False without a verified
    // identity.
    static bool admits(SenderClass sender, const NetRecordStream& stream);
    static bool isDaemon(const NetRecordStream& stream);
    static bool isAdministrator(const NetRecordStream& stream);

    // The user a request acts for: a daemon credential may act for the user
    // the request names (daemons relay users' requests); a user credential
    // acts only for itself, whatever the request says. "" without a verified
    // identity.
    static string actingUser(const NetRecordStream& stream, const char* requested);
    // A request whose command type claims a daemon sender (anything but
    // "from a user") needs a daemon credential.
    static bool mayClaimDaemon(const NetRecordStream& stream) { return isDaemon(stream); }

    static const char* className(SenderClass sender);
};

#endif
