#include "SendStartdInfoOutboundTransaction.h"

#include <cstdlib>

#include "ResMgrDaemon.h"
#include "config/MachineGroupBuffer.h"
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
    _retries--;
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: the transfer to the central manager failed; %d attempts left.\n",
             _retries);
    ResMgrDaemon::theResMgr->refreshStartdInfo();
    return _retries > 0 ? RETRY : DEQUEUE;
}

void SendStartdInfoOutboundTransaction::do_command() {
    status = 1;
    Machine* cm = ResMgrDaemon::theResMgr->centralManager();
    if (cm == nullptr || cm->getLastKnownVersion() < FIRST_VERSION_TAKING_STARTD_INFO) {
        dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: the central manager takes no start daemon information: nothing "
                              "sent.\n");
        return;
    }
    dprintfx(D_ALWAYS, "Forwarding startd info to CM\n");
    datum data{nullptr, 0};
    // Every group: the central manager hears of the whole cluster.
    if (bufferMachineGroups(data, routeFlag(), nullptr)) {
        stream->encode();
        if (!(status = stream->route(data))) dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send datum.\n");
        else if (!(status = stream->endofrecord(TRUE)))
            dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
    }
    free(data.dptr);
}
