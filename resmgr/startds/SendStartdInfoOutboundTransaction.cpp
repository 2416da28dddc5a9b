/*
 * Sends what this daemon knows of its machine groups to the central manager. do_command checks
 * that the receiver can take the data, has buffer encode all groups into one block of memory, and
 * only then writes that block to the stream, so an encoding failure puts no partial data on the
 * wire. After a failed transfer, reInit decides whether there is another attempt.
 */
#include "SendStartdInfoOutboundTransaction.h"

#include <cstdlib>
#include <vector>

#include "ResMgrDaemon.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
// The first central manager release that takes start daemon information.
const int FIRST_VERSION_TAKING_STARTD_INFO = 220;
}  // namespace

SendStartdInfoOutboundTransaction::SendStartdInfoOutboundTransaction()
    : OutboundTransAction(ForwardStartdInfoTransaction, SockStream) {
    origin = QV_XactResd;
    destination = QV_XactCM;
}

void SendStartdInfoOutboundTransaction::set_thread_control() { Thread::loseControl(); }

OutboundTransAction::ReInitRC_t SendStartdInfoOutboundTransaction::reInit(int) {
    // Counts down from ATTEMPTS: the first failure leaves 2 and the second 1, both giving RETRY;
    // the third leaves 0 and gives DEQUEUE.
    _retries--;
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: the transfer to the central manager failed; %d attempts left.\n",
             _retries);
    // Members already encoded for the failed transfer no longer count as changed, so without this
    // the next attempt would leave them out.
    ResMgrDaemon::theResMgr->refreshStartdInfo();
    return _retries > 0 ? RETRY : DEQUEUE;
}

int SendStartdInfoOutboundTransaction::buffer(datum& data, int route_word) {
    const char* label = "static int SendStartdInfoOutboundTransaction::buffer(datum&, int)";
    QvStream buf(&data, XDR_ENCODE);
    buf.routeFlag(route_word);
    // The groups are taken with references and coded without the groups'
    // registry lock: a group's members are coded under their machines'
    // locks, which come before that registry's.
    std::vector<QvMachineGroup*> groups = QvMachineGroup::machineGroups();
    int ok = 1;
    for (QvMachineGroup* g : groups) {
        // After a failure the loop goes on without encoding, because each remaining group still
        // has a reference to be released below.
        if (ok) {
            string name = g->getName();
            if (!buf.route(name)) {
                dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer machine group name.\n");
                ok = 0;
            } else {
                dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: Buffer machine group name %s success.\n", name.c_str());
                if (!g->route(buf)) {
                    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer QvMachineGroup.\n");
                    ok = 0;
                }
            }
        }
        g->rel_ref(label);
    }
    if (!ok) return 0;
    // No group count is sent, so this word in the place of a group name marks the end of the list.
    string end("END");
    if (!buf.route(end)) {
        dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer END.\n");
        return 0;
    }
    return buf.close();
}

void SendStartdInfoOutboundTransaction::do_command() {
    status = 1;
    Machine* cm = ResMgrDaemon::theResMgr->centralManager();
    // Version 219 stops here and 220 goes on. Status is already 1, so having nothing to send
    // counts as success.
    if (cm == nullptr || cm->getLastKnownVersion() < FIRST_VERSION_TAKING_STARTD_INFO) {
        dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: the central manager takes no start daemon information: nothing "
                              "sent.\n");
        return;
    }
    dprintfx(D_ALWAYS, "Forwarding startd info to CM\n");
    datum data{nullptr, 0};
    if (buffer(data, routeFlag())) {
        stream->encode();
        if (!(status = stream->route(data))) dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send datum.\n");
        else if (!(status = stream->endofrecord(TRUE)))
            dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
    }
    // The encoded bytes belong to this method; if none were allocated the pointer is still null,
    // which free accepts.
    free(data.dptr);
}
