/*
 * Decodes the requester and a host list, checks the requester, replies, and then has the daemon
 * purge the hosts one by one. do_command drives it all and requesterAllowed supplies the verdict
 * that chooses the reply. The parameters must be decoded and referenced before the check, which
 * reads them from the shared member; the destructor gives the reference back. The reply precedes
 * the purging, so it tells nothing of how the purges went.
 */
#include "ControlInboundTransaction.h"

#include <pwd.h>
#include <stdlib.h>

#include "WmDaemon.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "job/CtlParms.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/UserLookup.h"

namespace {

// What the control command reads as "sender refused".
const int SENDER_REFUSED = -3;

}  // namespace

ControlInboundTransaction::~ControlInboundTransaction() {
    if (ctl_parms) ctl_parms->rel_ref("ControlInboundTransaction");
}

bool ControlInboundTransaction::requesterAllowed() {
    int uid = ctl_parms->user_id;
    struct passwd entry;
    char* buffer = nullptr;
    bool found = getpwuid_qv((uid_t)uid, &entry, &buffer, 1024) == 0;
    // Copied before the buffer is freed, because the entry's name points into that buffer.
    string local = found ? string(entry.pw_name) : string();
    free(buffer);
    if (!found) {
        dprintfx(D_ALWAYS, "PURGE: Invalid userid %d specified by qvrctl.\n", uid);
        return false;
    }
    if (local != ctl_parms->user_name) {
        dprintfx(D_ALWAYS, "PURGE: Sender's %s name does not match userid name %s for id %d on "
                           "this system.\n",
                 peerText(ctl_parms->user_name).c_str(), local.c_str(), uid);
        return false;
    }
    // The name sent is only a claim: the administrator test rests on the
    // user the connection's credential stands for.
    CmdUser = ctl_parms->user_name;
    // Works on the name just put in CmdUser, so that assignment has to come first; userName() is
    // read only if this succeeds.
    if (!initialize_for_usercommand(nullptr) ||
        !SecurityUsers::isAdministratorName(userName().c_str())) {
        dprintfx(D_ALWAYS, "PURGE: Only QV admin is permitted to issue control commands.\n");
        return false;
    }
    return true;
}

void ControlInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ Purge\n");
    Element* element = nullptr;
    stream->decode();
    status = Element::route_decode(*stream, element);
    // An element of another type is treated like a failed decode: it is discarded, status becomes
    // 0 and no reply is sent.
    CtlParms* parms = status ? dynamic_cast<CtlParms*>(element) : nullptr;
    if (parms == nullptr) {
        Element::discard(element);
        status = 0;
        dprintfx(D_ALWAYS, "PURGE: Cannot receive cmd parameters from qvrctl.\n");
        return;
    }
    ctl_parms = parms;
    ctl_parms->get_ref("ControlInboundTransaction");
    stream->skiprecord();

    bool allowed = requesterAllowed();
    // A refused requester still gets a reply. An allowed one whose reply cannot be sent has
    // nothing purged.
    if (!(status = send_ack(allowed ? 1 : SENDER_REFUSED)) || !allowed) return;

    Vector<string>& hosts = ctl_parms->command_list;
    if (hosts.size() == 0) {
        dprintfx(D_ALWAYS, "PURGE: No host specified.\n");
        return;
    }
    for (int i = 0; i < hosts.size(); i++) {
        dprintfx(D_ALWAYS, "PURGE: Purging machine %s.\n", peerText(hosts[i]).c_str());
        WmDaemon::theWmDaemon->purgeCommand(hosts[i].c_str());
    }
}
