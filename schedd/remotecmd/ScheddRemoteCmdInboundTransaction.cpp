#include "ScheddRemoteCmdInboundTransaction.h"

#include "CkptCmdOutboundTransaction.h"
#include "ModifyCmdOutboundTransaction.h"
#include "RemoteCmdResults.h"
#include "RemoteCmdUserMappers.h"
#include "ThisClusterMachine.h"
#include "UserCmdOutboundTransaction.h"
#include "config/MClusterLists.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/HostNameCompletion.h"
#include "fwork/NetProcess.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/CancelParms.h"
#include "job/CkptParms.h"
#include "job/QueryParms.h"
#include "job/QvHoldParms.h"
#include "job/QvModifyParms.h"
#include "job/ReturnData.h"
#include "util/Dprintf.h"

namespace {

const char* const REF_LABEL = "ScheddRemoteCmdInboundTransaction";

// Every name of a command's host list in this cluster's spelling.
void adjustHostList(Vector<string>& hosts) {
    for (int i = 0; i < hosts.size(); i++) adjustHostName(hosts[i]);
}

void queueToCentralManager(OutboundTransAction* t) {
    if (QvNetProcess::theQvNetProcess != nullptr) QvNetProcess::theQvNetProcess->queueNegotiator(t);
}

void setRemoteInboundSchedd(CmdParms* parms) { parms->remoteCmdParms()->remote_inbound_schedd = localMachineName(); }

}  // namespace

void ScheddRemoteCmdInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "Received transaction ScheddRemoteCmd.\n");
    stream->decode();
    Element* element = nullptr;
    bool read = Element::route_decode(*stream, element) && stream->skiprecord();
    CmdParms* parms = read ? dynamic_cast<CmdParms*>(element) : nullptr;
    if (parms == nullptr || parms->remoteCmdParms() == nullptr) {
        dprintfx(D_ALWAYS, "(MUSTER)ScheddRemoteCmdInbound: Cannot receive command parameters.\n");
        Element::discard(element);
        status = send_ack(-1);
        return;
    }
    parms->get_ref(REF_LABEL);
    status = 1;
    if (!fromServedCluster(parms)) {
        status = send_ack(2);
    } else {
        int ack = RemoteCmdUserMapper(parms) == 0 ? dispatch(parms) : -1;
        if (ack != ACK_SENT) acknowledge(ack);
    }
    parms->rel_ref(REF_LABEL);
}

bool ScheddRemoteCmdInboundTransaction::fromServedCluster(CmdParms* parms) {
    const string& origin = parms->remoteCmdParms()->orig_cluster;
    dprintfx(D_MULTICLUSTER,
             "(MUSTER) ScheddRemoteCmdInbound: Checking if I am an inbound Schedd for the issuing command's cluster "
             "%s.\n",
             origin.c_str());
    // The record names its own origin: only the sending machine proves it.
    string sender_cluster;
    int roles = machine != nullptr ? mclusterHostRoles(machine->getName(), sender_cluster) : 0;
    QvMachine* self = dynamic_cast<QvMachine*>(NetProcess::localMachine());
    bool served = (roles & MCLUSTER_OUTBOUND_HOST) != 0 && !origin.empty() && sender_cluster == origin &&
                  self != nullptr && self->amIInboundMachine(origin);
    if (!served)
        dprintfx(D_ALWAYS,
                 "(MUSTER) ScheddRemoteCmdInbound: This machine %s is not configured to receive remote command from "
                 "cluster %s (sent by %s of cluster %s)\n",
                 localMachineName().c_str(), origin.c_str(), machine ? machine->getName().c_str() : "",
                 sender_cluster.c_str());
    return served;
}

int ScheddRemoteCmdInboundTransaction::dispatch(CmdParms* parms) {
    switch (parms->sub_type()) {
    case QV_PrioParmsType:
        queueToCentralManager(new UserCmdOutboundTransaction(PrioCmd, parms));
        return 0;
    case QV_CancelParmsType:
        adjustHostList(static_cast<CancelParms*>(parms)->host_list);
        if (RemoteCmdUserListMapper(parms) != 0) return -1;
        queueToCentralManager(new UserCmdOutboundTransaction(RemoveCmd, parms));
        return 0;
    case QV_HoldParmsType:
        adjustHostList(static_cast<QvHoldParms*>(parms)->host_list);
        if (RemoteCmdUserListMapper(parms) != 0) return -1;
        queueToCentralManager(new UserCmdOutboundTransaction(HoldCmd, parms));
        return 0;
    case QV_ModifyParmsType:
        queueToCentralManager(new ModifyCmdOutboundTransaction(static_cast<QvModifyParms*>(parms)));
        return 0;
    case QV_CkptParmsType:
        return checkpoint(parms);
    case QV_QueryParmsType:
        return query(parms);
    default:
        dprintfx(D_ALWAYS, "(MUSTER)ScheddRemoteCmdInbound: Error receiving the subtype = %d.\n", parms->sub_type());
        return -1;
    }
}

int ScheddRemoteCmdInboundTransaction::checkpoint(CmdParms* parms) {
    RemoteCmdParms* route = parms->remoteCmdParms();
    setRemoteInboundSchedd(parms);
    // Only a job-queue daemon of this cluster: the order goes signed as
    // this daemon.
    QvMachine* owner = thisClusterMachine(route->hostlist_hostname, true);
    if (owner != nullptr) {
        owner->queueSchedd(new CkptCmdOutboundTransaction(static_cast<CkptParms*>(parms)));
        return 0;
    }
    acknowledge(0);
    dprintfx(D_ALWAYS, "(MUSTER)ScheddRemoteCmdInbound: Cannot get job Schedd name.\n");
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 21,
                 "%s2539-846 A host name is missing from the remote checkpoint request in cluster %s.\n", "RemoteCmd: ",
                 route->remote_cluster.c_str());
    finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, REMOTE_CMD_FAILED, message);
    return ACK_SENT;
}

int ScheddRemoteCmdInboundTransaction::query(CmdParms* parms) {
    const char* label = __PRETTY_FUNCTION__;
    QueryParms* q = static_cast<QueryParms*>(parms);
    RemoteCmdParms* route = parms->remoteCmdParms();
    int orig_cmd = route->orig_cmd;
    adjustHostList(q->host_list);
    if (orig_cmd == QueryJobsCmd && RemoteCmdUserListMapper(parms) != 0) return -1;
    setRemoteInboundSchedd(parms);
    switch (orig_cmd) {
    case QueryMClusterCmd:
    case QueryJobsCmd: {
        const string& host = route->hostlist_hostname;
        // A named host must be a job-queue daemon of this cluster.
        if (!host.empty() && thisClusterMachine(host, true) == nullptr) {
            acknowledge(0);
            string message;
            dprintfToBuf(message, D_ALWAYS, "Host %s could not be found in cluster %s.\n", host.c_str(),
                         route->remote_cluster.c_str());
            dprintfx(D_ALWAYS, "%s:ScheddRemoteCmdInbound::do_command: QueryMClusterCmd: Host %s could not be found in "
                     "cluster %s.\n", route->orig_host_name.c_str(), host.c_str(), route->remote_cluster.c_str());
            finishRemoteCmd(label, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, -3, message);
            return ACK_SENT;
        }
    }
    // fall through
    case QueryClustersCmd:
    case QueryMachinesCmd:
    case QueryClassesCmd:
    case QueryHxCmd:
    case QueryMachineGroupCmd:
    case QueryJobQueueSummaryCmd:
        dprintfx(D_ALWAYS, "(MUSTER)ScheddRemoteCmdInbound: query %d from another cluster: NOT IMPLEMENTED.\n",
                 orig_cmd);
        return -1;
    default:
        dprintfx(D_ALWAYS, "%s:ScheddRemoteCmdInbound::do_command: Error receiving the query orig cmd %d.\n",
                 route->orig_host_name.c_str(), orig_cmd);
        return -1;
    }
}

void ScheddRemoteCmdInboundTransaction::acknowledge(int ack) {
    dprintfx(D_MULTICLUSTER, "(MUSTER)ScheddRemoteCmdInbound: Send ack = %d\n", ack);
    status = send_ack(ack);
    if (!status) dprintfx(D_ALWAYS, "(MUSTER) ScheddRemoteCmdInbound: Error sending ack to outbound Schedd.\n");
}
