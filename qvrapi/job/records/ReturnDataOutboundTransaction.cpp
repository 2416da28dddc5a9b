/*
 * Sends one ReturnData record over a stream socket to a process at a given host and port and reads
 * back its acknowledgement. The transaction holds a reference on the record from construction to
 * destruction, so the record lasts through queueing and retries. sendMoveSpoolReturnData fills
 * such a record and queues its transaction on the target machine; do_command runs the exchange and
 * leaves the outcome in status, and reInit decides between another try and dropping the result.
 */
#include "job/ReturnDataOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/MoveSpoolReturnData.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "ReturnDataOutboundTransaction";
}

ReturnDataOutboundTransaction::ReturnDataOutboundTransaction(ReturnData* d)
    : OutboundTransAction(RemoteReturnCmd, SockStream), data(d) {
    origin = QV_XactSchedd;
    destination = QV_XactAPI;
    data->get_ref(REF_LABEL);
}

ReturnDataOutboundTransaction::~ReturnDataOutboundTransaction() { data->rel_ref(REF_LABEL); }

// Returns 1 once the record is out and an acknowledgement has been read; on a failure it returns 0
// and leaves reply as it was.
int ReturnDataOutboundTransaction::exchange(OutboundTransAction& t, QvStream& stream, ReturnData& data, int& reply) {
    stream.encode();
    stream.routeFlag(t.routeFlag());
    Element* element = &data;
    if (!stream.route(element) || !stream.endofrecord(TRUE)) return 0;
    stream.decode();
    int ack = 0;
    if (t.receive_ack(ack) <= 0) return 0;
    reply = ack;
    return 1;
}

void ReturnDataOutboundTransaction::do_command() { status = exchange(*this, *stream, *data, reply); }

OutboundTransAction::ReInitRC_t ReturnDataOutboundTransaction::reInit(int) {
    // The count goes up before it is compared, so the call that brings it to RETRIES still answers
    // RETRY and the next one drops the result.
    if (++retry_count <= RETRIES) return RETRY;
    dprintfx(D_ALWAYS, "Cannot send the result of command %d to the API process on %s port %d; it is dropped.\n",
             data->cmd, data->dest_host_name.c_str(), data->socket_port);
    return DEQUEUE;
}

// The framework's process object delivers results through the job layer's
// records, so its move-spool result lives here beside them.
int QvNetProcess::sendMoveSpoolReturnData(Job* job, DataType type, int rc, const string& message, int port,
                                          const string& host, int delete_job) {
    // An empty host is not looked up; it fails like an unknown one, before a record is allocated.
    Machine* machine = host.empty() ? nullptr : Machine::get_machine(host.c_str());
    if (machine == nullptr) {
        dprintfx(D_ALWAYS, "Cannot send the move-spool result of job %s: host %s is not known.\n",
                 job != nullptr ? job->id().c_str() : "", host.c_str());
        return 0;
    }
    MoveSpoolReturnData* data = new MoveSpoolReturnData(CMD_FROM_LOCAL_SCHEDD);
    data->return_code = rc;
    data->dest_host_name = host;
    data->socket_port = port;
    data->data_type = type;
    data->cmd = MoveSpoolJobsCmd;
    data->messages(message);
    if (job != nullptr) data->job_id = job->id();
    data->delete_job = delete_job;
    ReturnDataOutboundTransaction* t = new ReturnDataOutboundTransaction(data);
    return Machine::queueTransaction(machine, "API", port, t, SockStream, 0);
}
