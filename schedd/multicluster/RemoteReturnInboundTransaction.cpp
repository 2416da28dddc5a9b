/*
 * Passes a command's result that came from another cluster on to the port where the command waits,
 * and tells the job's daemon when the result ends a move. do_command decodes and acknowledges the
 * object, then queues up to two transactions that do not depend on each other. Both hosts go
 * through knownMachine, so an unknown one costs a log line and only its own delivery.
 */
#include "RemoteReturnInboundTransaction.h"

#include "RemoveMovedJobOutboundTransaction.h"
#include "ThisClusterMachine.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/ReturnDataOutboundTransaction.h"
#include "job/SubmitReturnData.h"
#include "util/Dprintf.h"

namespace {

const char* const LABEL = "RemoteReturnInboundTransaction::do_command";

// thisClusterMachine, with the line of a host that is not known.
QvMachine* knownMachine(const string& host, bool schedd) {
    QvMachine* machine = thisClusterMachine(host, schedd);
    if (machine == nullptr)
        dprintfx(D_ALWAYS, "(MUSTER) %s: Could not obtain machine object for host %s.\n", LABEL, host.c_str());
    return machine;
}

}  // namespace

void RemoteReturnInboundTransaction::do_command() {
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Received RemoteReturnCmd.\n", LABEL);
    stream->decode();
    Element* element = nullptr;
    bool read = Element::route_decode(*stream, element) && stream->skiprecord();
    ReturnData* data = read ? dynamic_cast<ReturnData*>(element) : nullptr;
    if (data == nullptr) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Cannot returnData object.\n", LABEL);
        Element::discard(element);
        status = send_ack(0);
        if (!status) dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending ack = %d.\n", LABEL, 0);
        return;
    }
    // Keeps the object alive to the last line, since `submit` below is the same object seen as its
    // derived type.
    data->get_ref(LABEL);
    dprintfx(D_MULTICLUSTER,
             "(MUSTER) ReturnData data members: rc = %d, desthostname = %s socketport = %d type = %d, cmd = %d "
             "flags = %d timestamp = %d\nmessages = %s\n",
             data->return_code, data->dest_host_name.c_str(), data->socket_port, data->data_type, data->cmd,
             data->flags, (int)data->time_stamp, data->messages().c_str());
    // A failed acknowledgement is only logged; the result is still relayed.
    status = send_ack(1);
    if (!status) dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending ack %d.\n", LABEL, 1);

    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Sending return data to host %s.\n", LABEL, data->dest_host_name.c_str());
    if (QvMachine* command = knownMachine(data->dest_host_name, false)) {
        if (data->socket_port > 0)
            Machine::queueTransaction(command, "API", data->socket_port, new ReturnDataOutboundTransaction(data),
                                      SockStream, 0);
        else
            dprintfx(D_ALWAYS, "(MUSTER) %s: The return data for host %s has no port (%d).\n", LABEL,
                     data->dest_host_name.c_str(), data->socket_port);
    }
    SubmitReturnData* submit = dynamic_cast<SubmitReturnData*>(data);
    // With flags 1 and return code 0 the job's daemon removes the job, and with a nonzero code it
    // asks for the hold's release. A plain ReturnData names no job, so the cast gives null and
    // nothing is sent.
    if (data->cmd == MoveJobCmd && data->flags == 1 && submit != nullptr)
        if (QvMachine* schedd = knownMachine(submit->schedd_host, true))
            schedd->queueSchedd(new RemoveMovedJobOutboundTransaction(submit->job_id, data->return_code));
    data->rel_ref(LABEL);
}
