/*
 * Turns the issuing user of a remote command, and the names in its user list, into names of this
 * cluster. Both entry points pass a name and the record's orig_cluster through mapUserName, which
 * runs the configured exit or hands the name through. When that fails, or the mapped user cannot
 * act here, they send the command its result with finishRemoteCmd and return -1, so the caller has
 * only the ack left to send. The record is changed only after the checks have passed.
 */
#include "RemoteCmdUserMappers.h"

#include <pwd.h>
#include <stdlib.h>

#include "RemoteCmdResults.h"
#include "fwork/AllCommands.h"
#include "job/CancelParms.h"
#include "job/QueryParms.h"
#include "job/QvHoldParms.h"
#include "job/ReturnData.h"
#include "process/WmDaemon.h"
#include "util/Dprintf.h"
#include "util/UserLookup.h"

namespace {

// The name `user` of `cluster` has here: 0 with `mapped` filled, else -1
// with the exit's result in `rc`, its path in `exit_path` and its text in
// `message`. Without a user-mapping exit names pass unchanged.
int mapUserName(const string& user, const string& cluster, string& mapped, int& rc, string& exit_path,
                string& message) {
    exit_path = WmDaemon::clusterUserMapperCommand();
    rc = 0;
    if (exit_path.empty()) {
        mapped = user;
        return 0;
    }
    // The exit works on copies, so the caller's name stays as the command sent it, both for the
    // log line and for a record that is refused.
    string name = user;
    string origin = cluster;
    rc = WmDaemon::theWmDaemon->userMapperProcess(name, origin, mapped, message);
    // Both 0 and 1 count as a mapping. After any other rc the callers drop the request and do not
    // use `mapped`.
    return rc == 0 || rc == 1 ? 0 : -1;
}

// The user list of the records that carry one; null for the others.
Vector<string>* userListOf(CmdParms* parms) {
    if (CancelParms* cancel = dynamic_cast<CancelParms*>(parms)) return &cancel->user_list;
    if (QvHoldParms* hold = dynamic_cast<QvHoldParms*>(parms)) return &hold->user_list;
    if (QueryParms* query = dynamic_cast<QueryParms*>(parms)) return &query->user_list;
    return nullptr;
}

}  // namespace

int RemoteCmdUserMapper(CmdParms* parms) {
    const char* label = __PRETTY_FUNCTION__;
    RemoteCmdParms* route = parms->remoteCmdParms();
    string mapped;
    string exit_path;
    string why;
    int rc = 0;
    int result = mapUserName(parms->user_name, route->orig_cluster, mapped, rc, exit_path, why);
    dprintfx(D_MULTICLUSTER,
             "(MUSTER) ScheddRemoteCmdInboundTransaction::RemoteCmdUserMapper: user name is %s, mapped user name is "
             "%s, message is %s, rc = %d\n",
             parms->user_name.c_str(), mapped.c_str(), why.c_str(), rc);
    if (result != 0) {
        string message;
        dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 7, "%s2539-832 The user mapper program %s failed with rc = %d.\n",
                     "RemoteCmd: ", exit_path.c_str(), rc);
        finishRemoteCmd(label, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, REMOTE_CMD_FAILED, message);
        return -1;
    }
    struct passwd entry;
    char* buffer = nullptr;
    // An empty answer from the exit is refused without a lookup. `entry` is then unfilled, which
    // is why the uid below is read from it only when `known` holds.
    bool known = !mapped.empty() && getpwnam_qv(mapped.c_str(), &entry, &buffer, 128) == 0;
    uid_t uid = known ? entry.pw_uid : (uid_t)-1;
    free(buffer);
    // Root of another cluster never acts as root here.
    if (!known || uid == 0) {
        string message;
        dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 22,
                     "%s2539-847 The mapped user name %s is not a valid user in cluster %s. The user mapping failed.\n",
                     "", mapped.c_str(), route->remote_cluster.c_str());
        finishRemoteCmd(label, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, REMOTE_CMD_FAILED, message);
        return -1;
    }
    // Name and id change together, after the last check, so a mapped name is not paired with the
    // issuing cluster's uid: alice with 4321 becomes nobody with this cluster's uid for nobody.
    parms->user_name = mapped;
    parms->user_id = (int)uid;
    return 0;
}

int RemoteCmdUserListMapper(CmdParms* parms) {
    Vector<string>* list = userListOf(parms);
    if (list == nullptr) return 0;
    RemoteCmdParms* route = parms->remoteCmdParms();
    // Mapping fills a copy. If the second of two names fails, the first one's new name is dropped
    // too and the record keeps both names as received.
    Vector<string> mapped_list = *list;
    for (int i = 0; i < mapped_list.size(); i++) {
        string mapped;
        string exit_path;
        string why;
        int rc = 0;
        int result = mapUserName(mapped_list[i], route->orig_cluster, mapped, rc, exit_path, why);
        dprintfx(D_MULTICLUSTER,
                 "(MUSTER) ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper: user name is %s, mapped user "
                 "name is %s, message is %s, rc = %d\n",
                 mapped_list[i].c_str(), mapped.c_str(), why.c_str(), rc);
        if (result != 0) {
            string message;
            dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 23, "%s2539-848 The user list mapper failed in cluster %s.\n",
                         "RemoteCmd: ", route->remote_cluster.c_str());
            finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, REMOTE_CMD_FAILED, message);
            return -1;
        }
        mapped_list[i] = mapped;
    }
    *list = mapped_list;
    return 0;
}
