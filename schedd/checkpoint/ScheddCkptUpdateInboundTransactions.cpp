/*
 * Receives checkpoint updates from the connection and either applies them or passes them on. The
 * first handler runs the update against the local step and answers afterwards, if at all; the
 * second acknowledges first and then hands the update to sendCkptUpdateData, which wraps it for
 * the ordering cluster. Each handler holds one reference on its update and releases it on every
 * exit.
 */
#include "ScheddCkptUpdateInboundTransactions.h"

#include <cerrno>

#include "ScheddCkptUpdateData.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/CkptReturnData.h"
#include "util/Dprintf.h"

namespace {
const char* const UPDATE_LABEL = "ScheddCkptUpdateInboundTransaction";
}

void ScheddCkptUpdateInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ CkptUpdate\n");
    ScheddCkptUpdateData* update = new ScheddCkptUpdateData();
    update->get_ref(UPDATE_LABEL);
    if (receiveData(update) != 0) {
        dprintfx(D_ALWAYS, "Checkpoint update cannot be received.\n");
        update->rel_ref(UPDATE_LABEL);
        return;
    }
    dprintfx(D_MULTICLUSTER,
             "(MUSTER) ScheddCkptUpdateInbound::do_command: Returned from receive Data, call runProcessData.\n");
    update->runProcessData(machine);
    // The answer waits until the step has been processed and unlocked, because runProcessData
    // decides both whether to reply and with what value.
    if (update->send_ack) {
        if ((status = send_ack(update->reply_value)))
            dprintfx(D_STREAM, "%s, fd = %d.\n", __func__, stream->get_fd());
    }
    update->rel_ref(UPDATE_LABEL);
}

void ScheddRemoteCkptUpdateInboundTransaction::do_command() {
    ScheddCkptUpdateData* update = new ScheddCkptUpdateData();
    update->get_ref(UPDATE_LABEL);
    dprintfx(D_MULTICLUSTER, "(MUSTER) ScheddRemoteCkptUpdateInbound::do_command:Receiving CkptUpdate data.\n");
    dprintfx(D_COMMAND, "@@@ RemoteCkptUpdate\n");
    if (receiveData(update) != 0) {
        dprintfx(D_ALWAYS,
                 "(MUSTER) ScheddRemoteCkptUpdateInbound::do_command: Could not receive checkpoint update data, "
                 "errno=%d.\n",
                 errno);
        update->rel_ref(UPDATE_LABEL);
        return;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) ScheddRemoteCkptUpdateInbound::do_command: %s Received CkptUpdate, event = %s.\n",
             update->step_id.c_str(), update->eventName());
    // The 1 confirms only that the update was decoded; it is sent before the update is passed on,
    // so it says nothing about delivery to the waiting command. A result of 0 means the ack
    // failed, and the update is then not returned.
    if (!(status = send_ack(1))) {
        dprintfx(D_ALWAYS,
                 "(MUSTER) ScheddRemoteCkptUpdateInbound::do_command: Could not send ack after receiving checkpoint "
                 "update data, errno=%d.\n",
                 errno);
        update->rel_ref(UPDATE_LABEL);
        return;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) ScheddRemoteCkptUpdateInbound::do_command: Call skiprecord.\n");
    // The stream goes back to decoding after the ack was written, so that skiprecord can pass over
    // the rest of the incoming record. The update is sent on whatever skiprecord gives.
    stream->decode();
    status = stream->skiprecord();
    sendCkptUpdateData(update);
    update->rel_ref(UPDATE_LABEL);
}

int ScheddRemoteCkptUpdateInboundTransaction::sendCkptUpdateData(ScheddCkptUpdateData* update) {
    dprintfx(D_MULTICLUSTER, "(MUSTER) ScheddRemoteCkptUpdateInboundTransaction::sendCkptUpdateData: Send CkptUpdate "
                             "back to waiting command.\n");
    // The route may be null, so each use of it is guarded. It serves two hops: orig_cluster and
    // local_outbound_schedd choose the daemon to send to, while orig_host_name and socket_port
    // name the waiting command.
    RemoteCmdParms* route = update->remoteParms();
    string cluster = route != nullptr ? route->orig_cluster : string();
    string outbound = route != nullptr ? route->local_outbound_schedd : string();
    CkptReturnData* data = new CkptReturnData(update, CMD_FROM_REMOTE_SCHEDD);
    data->get_ref(UPDATE_LABEL);
    // Set to 0 whatever the checkpoint came to; the update itself is handed over in the
    // constructor.
    data->return_code = 0;
    if (route != nullptr) {
        data->dest_host_name = route->orig_host_name;
        data->socket_port = route->socket_port;
    }
    data->data_type = FINAL_DATA;
    dprintfx(D_MULTICLUSTER,
             "(MUSTER) ScheddRemoteCkptUpdateInboundTransaction::sendCkptUpdateData: Call sendReturnData to send "
             "return data to the local outbound Schedd. OrigClusterName = %s, LocalOutboundSchedd = %s\n",
             cluster.c_str(), outbound.c_str());
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 55, 12,
                 "The remote Schedd %s is returning a CkptUpdate to the local outbound Schedd.\n", outbound.c_str());
    data->messages(text);
    // The reference taken above keeps the data alive during this call. Its outcome is not
    // examined, so the 0 returned below does not show that the data arrived.
    QvNetProcess::sendReturnData(data, cluster, outbound);
    data->rel_ref(UPDATE_LABEL);
    return 0;
}
