/*
 * Sends one heartbeat map to a start daemon and reads its acknowledgement. A counted reference
 * keeps the map alive from construction to destruction. The steps of do_command run in a fixed
 * order and stop at the first that fails, with status at 0.
 */
#include "AdapterHeartbeatMap.h"

#include "config/QvAdapterHeartbeat.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {
const char* const LABEL = "AdapterHeartbeatMap OutboundTransaction";
}

AdapterHeartbeatMap::AdapterHeartbeatMap(QvAdapterHeartbeat* heartbeat)
    : OutboundTransAction(AdapterHeartbeatCmd, SockStream), adapterHeartbeat(heartbeat) {
    origin = QV_XactRegMgr;
    destination = QV_XactStartd;
    if (adapterHeartbeat != nullptr) adapterHeartbeat->get_ref(LABEL);
}

AdapterHeartbeatMap::~AdapterHeartbeatMap() {
    if (adapterHeartbeat != nullptr) adapterHeartbeat->rel_ref(LABEL);
}

void AdapterHeartbeatMap::do_command() {
    dprintfx(D_COMMAND, "AdapterHeartbeatMap OutboundTransaction\n");
    stream->encode();
    if (adapterHeartbeat == nullptr || !(status = adapterHeartbeat->routeFastPath(*stream))) {
        // A missing map skips the assignment in the condition, so status is cleared here for that
        // case.
        status = 0;
        dprintfx(D_ALWAYS, "AdapterHeartbeatMap: Failed to send heartbeat map to startd.\n");
        return;
    }
    if (!(status = stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS, "AdapterHeartbeatMap: Failed to send endofrecord to startd.\n");
        return;
    }
    int ack = -1;
    if (!(status = receive_ack(ack))) dprintfx(D_ALWAYS, "AdapterHeartbeatMap: Failed to receive acknowledgement.\n");
}
