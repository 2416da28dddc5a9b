// Results on their way to the command that waits for them: straight to its
// port on this cluster, or through the job-queue daemons between clusters.
#include "fwork/RemoteReturnDataOutboundTransaction.h"

#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvNetProcess.h"
#include "job/ClusterInfo.h"
#include "job/Job.h"
#include "job/RemoteCmdParms.h"
#include "job/ReturnDataOutboundTransaction.h"
#include "job/SubmitReturnData.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "RemoteReturnDataOutboundTransaction";

// An empty name stands for this cluster. When no cluster is configured, a name that is not empty
// counts as another cluster.
bool thisCluster(const string& cluster) {
    return cluster.empty() || (QvConfig::this_cluster != nullptr && QvConfig::this_cluster->isThisMyLocalCluster(cluster));
}
}  // namespace

RemoteReturnDataOutboundTransaction::RemoteReturnDataOutboundTransaction(ReturnData* d,
                                                                         const std::vector<QvMachine*>& machines)
    : RemoteReturnOutboundTransaction(RemoteReturnCmd, machines), data(d) {
    // The transaction keeps its own reference until its destructor, so the sender may release its
    // reference as soon as this is queued.
    data->get_ref(REF_LABEL);
}

RemoteReturnDataOutboundTransaction::~RemoteReturnDataOutboundTransaction() { data->rel_ref(REF_LABEL); }

void RemoteReturnDataOutboundTransaction::do_command() {
    // The same exchange as on the direct way, so a result has one wire form whichever path it
    // takes.
    status = ReturnDataOutboundTransaction::exchange(*this, *stream, *data, reply);
}

void RemoteReturnDataOutboundTransaction::giveUp() {
    dprintfx(D_ALWAYS, "(MUSTER) The result of command %d for %s port %d could not be relayed; it is dropped.\n",
             data->cmd, data->dest_host_name.c_str(), data->socket_port);
}

// 0 means queued, not delivered; a later failure shows up in the log alone. The caller holds a
// reference across the call, because the early -1 returns neither take nor release one.
int QvNetProcess::sendReturnData(ReturnData* data, const string& cluster, const string& schedd) {
    if (data == nullptr) return -1;
    // Checked before the path is chosen, so a result without a port is not relayed to another
    // cluster either.
    if (data->socket_port <= 0) {
        dprintfx(D_ALWAYS, "(MUSTER) The result of command %d for host %s has no port (%d); nothing is sent.\n",
                 data->cmd, data->dest_host_name.c_str(), data->socket_port);
        return -1;
    }
    if (thisCluster(cluster)) {
        Machine* command = data->dest_host_name.empty() ? nullptr : Machine::get_machine(data->dest_host_name.c_str());
        if (command == nullptr) {
            dprintfx(D_ALWAYS, "(MUSTER) Could not obtain machine object for host %s.\n", data->dest_host_name.c_str());
            return -1;
        }
        return Machine::queueTransaction(command, "API", data->socket_port, new ReturnDataOutboundTransaction(data),
                                         SockStream, 0)
                   ? 0
                   : -1;
    }
    // The cast makes a machine that is no QvMachine count as unknown, just like an empty name.
    QvMachine* relay = schedd.empty() ? nullptr : dynamic_cast<QvMachine*>(Machine::get_machine(schedd.c_str()));
    if (relay == nullptr) {
        dprintfx(D_ALWAYS, "(MUSTER) Could not obtain machine object for host %s.\n", schedd.c_str());
        return -1;
    }
    // The list has one entry, so when the attempts on this relay are used up giveUp() drops the
    // result.
    RemoteReturnDataOutboundTransaction* t = new RemoteReturnDataOutboundTransaction(data, {relay});
    return t->queueOnFirst() ? 0 : -1;
}

int QvNetProcess::sendSubmitReturnData(Job* job, int origin, DataType kind, int command, int rc,
                                       const string& message) {
    if (job == nullptr) return -1;
    ClusterInfo* info = job->clusterInfo();
    // Only a transfer request of exactly 1 makes the job a move.
    bool move = info != nullptr && info->transferRequest() == 1;
    SubmitReturnData* data = new SubmitReturnData((ReturnCmdType)origin);
    // Held while the result is filled in and sent. The matching release at the end frees it when
    // nothing was queued; otherwise the transaction's reference keeps it.
    data->get_ref(REF_LABEL);
    data->return_code = rc;
    // The command that waits for a move may run on another host than the one the job was submitted
    // from. Without a cmdHost the submit host is used.
    data->dest_host_name = move && !info->cmdHost().empty() ? info->cmdHost() : job->submitHost();
    data->socket_port = job->socketPort();
    data->data_type = kind;
    data->cmd = command;
    data->messages(message);
    data->job_id = job->id();
    data->schedd_host = job->host();
    int sent;
    // A remote origin without cluster info takes the direct way below, since there is no cluster
    // or daemon name to relay by.
    if (origin == CMD_FROM_REMOTE_SCHEDD && info != nullptr) {
        // Marks the final result of a move on the relay path; intermediate results and the direct
        // path leave flags as constructed.
        if (move && kind == FINAL_DATA) data->flags = 1;
        sent = sendReturnData(data, info->submittingCluster(), info->sendingSchedd());
    } else {
        sent = sendReturnData(data, string(), string());
    }
    data->rel_ref(REF_LABEL);
    return sent;
}

int QvNetProcess::sendCmdReturnData(RemoteCmdParms* parms, int origin, DataType kind, int command, int rc,
                                    const string& message) {
    if (parms == nullptr) return -1;
    ReturnData* data = new ReturnData((ReturnCmdType)origin);
    data->get_ref(REF_LABEL);
    data->return_code = rc;
    data->dest_host_name = parms->orig_host_name;
    data->socket_port = parms->socket_port;
    data->data_type = kind;
    data->cmd = command;
    data->messages(message);
    // For a remote origin the issuing cluster's name decides the path: if "north" is another
    // cluster, the result goes through local_outbound_schedd, and if it is this one, straight to
    // orig_host_name. Empty names select the direct way.
    int sent = origin == CMD_FROM_REMOTE_SCHEDD
                   ? sendReturnData(data, parms->orig_cluster, parms->local_outbound_schedd)
                   : sendReturnData(data, string(), string());
    data->rel_ref(REF_LABEL);
    return sent;
}
