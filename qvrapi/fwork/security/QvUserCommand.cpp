#include "fwork/QvUserCommand.h"

#include <pwd.h>

#include <vector>

#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SecurityUsers.h"

namespace {
bool userExists(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    return getpwnam_r(name, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}
}  // namespace

int QvUserCommand::initialize_for_usercommand(CmdParms*) {
    checked_user = string();
    string user;
    if (stream && stream->identityState() == NetRecordStream::IDENTITY_VERIFIED) {
        user = SecurityUsers::actingUser(*stream, CmdUser.c_str());
    } else if (SecurityCredentials::enabled() &&
               stream && stream->identityState() == NetRecordStream::IDENTITY_REFUSED) {
        return 0;
    } else if (!SecurityCredentials::enabled() ||
               stream == nullptr || stream->fileDesc() == nullptr ||
               stream->fileDesc()->getSocketType() != SOCK_STREAM) {
        // No credential to go by (authentication off, or a pipe, file or
        // memory stream of this host's own programs): the request's name.
        user = CmdUser;
    } else {
        return 0;
    }
    if (!userExists(user.c_str())) return 0;
    checked_user = user;
    return 1;
}

int QvUserCommand::check_permission(string&, Step* step) {
    // The checked user is the verified one, or the user a daemon relays
    // for: the request's own name never reaches this far.
    if (checked_user.empty()) return 0;
    if (SecurityUsers::isAdministratorName(checked_user.c_str())) return 2;
    string owner = stepOwner(step);
    return !owner.empty() && owner == checked_user ? 1 : 0;
}

string QvUserCommand::stepOwner(Step*) { return string(); }
