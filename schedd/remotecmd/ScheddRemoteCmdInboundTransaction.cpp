/*
 * Receives one command record from another cluster and turns it into a local order or query. The
 * steps in do_command run in a fixed order: decode the record, check the sending machine against
 * the claimed origin, map the user, then dispatch by record type. Handlers either queue an
 * outbound transaction, which holds the record on its own, and return the ack to send, or answer
 * the command themselves and return ACK_SENT. The routing part of the record is shared by all of
 * them: it names the origin, the wanted host and the way back for results.
 */
#include "ScheddRemoteCmdInboundTransaction.h"

#include "CkptCmdOutboundTransaction.h"
#include "ModifyCmdOutboundTransaction.h"
#include "RemoteCmdResults.h"
#include "RemoteCmdUserMappers.h"
#include "ThisClusterMachine.h"
#include "UserCmdOutboundTransaction.h"
#include "WmDaemon.h"
#include "ObjectListQueries.h"
#include "QueryClassesCmdOutboundTransaction.h"
#include "QueryHxCmdOutboundTransaction.h"
#include "QueryMClusterCmdOutboundTransaction.h"
#include "config/MClusterLists.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/HostNameCompletion.h"
#include "fwork/NetProcess.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/CancelParms.h"
#include "job/CkptParms.h"
#include "job/QueryFlags.h"
#include "job/QueryParms.h"
#include "job/QueryReturnData.h"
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

// Stamps this host into the route, so that whoever receives the record can tell which daemon it
// came in through. Must run before the record is queued.
void setRemoteInboundSchedd(CmdParms* parms) { parms->remoteCmdParms()->remote_inbound_schedd = localMachineName(); }

}  // namespace

void ScheddRemoteCmdInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "Received transaction ScheddRemoteCmd.\n");
    stream->decode();
    Element* element = nullptr;
    // The element is used only when both the decoding and the skip to the end of the record
    // succeed; a record cut short is treated like one of the wrong type.
    bool read = Element::route_decode(*stream, element) && stream->skiprecord();
    CmdParms* parms = read ? dynamic_cast<CmdParms*>(element) : nullptr;
    // Later steps use the route without testing it, so a command record without one is turned away
    // here, before the user is mapped.
    if (parms == nullptr || parms->remoteCmdParms() == nullptr) {
        dprintfx(D_ALWAYS, "(MUSTER)ScheddRemoteCmdInbound: Cannot receive command parameters.\n");
        Element::discard(element);
        status = send_ack(-1);
        return;
    }
    // This reference covers the handling below. Outbound transactions made in dispatch take their
    // own, so the record outlives the rel_ref at the end for as long as one of them still has to
    // send it.
    parms->get_ref(REF_LABEL);
    status = 1;
    // Refused before the mapping, so a sender that is not served does not cause the user-mapping
    // exit to run, and it gets the ack 2 without a result record.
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
    // A connection without a known machine gets no roles and is therefore refused below.
    int roles = machine != nullptr ? mclusterHostRoles(machine->getName(), sender_cluster) : 0;
    QvMachine* self = dynamic_cast<QvMachine*>(NetProcess::localMachine());
    // All conditions must hold. With hostC an outbound host of north, a record claiming origin
    // east fails because sender_cluster is north. The test for an empty origin keeps it from
    // matching a sender_cluster that was left empty.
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
        // The list is mapped before the order is built, so the central manager never sees names of
        // the issuing cluster. On failure the mapper has already sent the result, and -1 becomes
        // the ack.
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
    // The request counts as taken, so the ack is 0 and goes out first; the failure itself travels
    // as the result record. Returning ACK_SENT keeps do_command from sending a second ack.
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
    QueryParms* q = static_cast<QueryParms*>(parms);
    RemoteCmdParms* route = parms->remoteCmdParms();
    int orig_cmd = route->orig_cmd;
    adjustHostList(q->host_list);
    // Of the queries, only the job query has its user list mapped. A failed mapping ends it here,
    // before anything is queued.
    if (orig_cmd == QueryJobsCmd && RemoteCmdUserListMapper(parms) != 0) return -1;
    setRemoteInboundSchedd(parms);
    switch (orig_cmd) {
    case QueryClustersCmd:
        queueToCentralManager(new QueryClustersCmdOutboundTransaction(q));
        return 0;
    case QueryMachinesCmd:
        queueToCentralManager(new QueryMachinesCmdOutboundTransaction(q));
        return 0;
    case QueryClassesCmd:
        queueToCentralManager(new QueryClassesCmdOutboundTransaction(q));
        return 0;
    case QueryHxCmd:
        queueToCentralManager(new QueryHxCmdOutboundTransaction(q));
        return 0;
    case QueryMachineGroupCmd:
        queueToCentralManager(new QueryMachineGroupCmdOutboundTransaction(q));
        return 0;
    case QueryJobQueueSummaryCmd:
        queueToCentralManager(new QueryJobQueueSummaryCmdOutboundTransaction(q));
        return 0;
    case QueryMClusterCmd:
        return queryMCluster(q);
    case QueryJobsCmd:
        return queryJobs(q);
    default:
        dprintfx(D_ALWAYS, "%s:ScheddRemoteCmdInbound::do_command: Error receiving the query orig cmd %d.\n",
                 route->orig_host_name.c_str(), orig_cmd);
        return -1;
    }
}

// Builds the text for the reply and logs the same facts with the asking host and the query's name
// in front. The caller still has to send the text; nothing is sent here.
string ScheddRemoteCmdInboundTransaction::hostNotFound(RemoteCmdParms* route, const char* query) {
    string message;
    dprintfToBuf(message, D_ALWAYS, "Host %s could not be found in cluster %s.\n", route->hostlist_hostname.c_str(),
                 route->remote_cluster.c_str());
    dprintfx(D_ALWAYS, "%s:ScheddRemoteCmdInbound::do_command: %s: Host %s could not be found in cluster %s.\n",
             route->orig_host_name.c_str(), query, route->hostlist_hostname.c_str(), route->remote_cluster.c_str());
    return message;
}

int ScheddRemoteCmdInboundTransaction::queryMCluster(QueryParms* parms) {
    RemoteCmdParms* route = parms->remoteCmdParms();
    const string& host = route->hostlist_hostname;
    // This daemon answers itself unless the request names a job-queue
    // daemon of this cluster.
    QvMachine* target = host.empty() ? dynamic_cast<QvMachine*>(NetProcess::localMachine())
                                     : thisClusterMachine(host, true);
    if (target != nullptr) {
        target->queueSchedd(new QueryMClusterCmdOutboundTransaction(parms));
        return 0;
    }
    acknowledge(0);
    QMclusterReturnData* reply = new QMclusterReturnData(CMD_FROM_REMOTE_SCHEDD);
    // Held across the sending and released right after it, so the reply cannot disappear while
    // sendReturnData works with it.
    reply->get_ref(REF_LABEL);
    reply->return_code = -3;
    reply->data_type = FINAL_DATA;
    // Host and port lead to the waiting command; the cluster and outbound daemon passed to
    // sendReturnData below give the route to it.
    reply->dest_host_name = route->orig_host_name;
    reply->socket_port = route->socket_port;
    reply->messages(hostNotFound(route, "QueryMClusterCmd"));
    QvNetProcess::sendReturnData(reply, route->orig_cluster, route->local_outbound_schedd);
    reply->rel_ref(REF_LABEL);
    return ACK_SENT;
}

int ScheddRemoteCmdInboundTransaction::queryJobs(QueryParms* parms) {
    RemoteCmdParms* route = parms->remoteCmdParms();
    // A local listing is decided before the host is looked at, so hostlist_hostname has no effect
    // on it. The ack goes first because qvqsProcess runs to its end inside this call, and the
    // outbound daemon would otherwise wait for the whole listing.
    if ((parms->flag & QUERY_LOCAL) != 0) {
        acknowledge(0);
        // Each identifier stays its own argument of the listing.
        std::vector<string> ids;
        for (int i = 0; i < parms->job_list.size(); i++) ids.push_back(parms->job_list[i]);
        for (int i = 0; i < parms->step_list.size(); i++) ids.push_back(parms->step_list[i]);
        string output;
        // Without a WmDaemon the command still gets its result: return code 1 with an empty text.
        int rc = WmDaemon::theWmDaemon != nullptr ? WmDaemon::theWmDaemon->qvqsProcess(ids, route->remote_cluster, output)
                                                  : 1;
        finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, rc, output);
        return ACK_SENT;
    }
    const string& host = route->hostlist_hostname;
    if (host.empty()) {
        queueToCentralManager(new QueryRemoteJobOutboundTransaction(parms));
        return 0;
    }
    // A named host must be a job-queue daemon of this cluster.
    QvMachine* target = thisClusterMachine(host, true);
    if (target != nullptr) {
        target->queueSchedd(new QueryRemoteJobOutboundTransaction(parms));
        return 0;
    }
    acknowledge(0);
    finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, -3,
                    hostNotFound(route, "QueryJobsCmd"));
    return ACK_SENT;
}

// Runs at most once for a request: handlers that call it return ACK_SENT, which lies outside the
// acks used here (0, -1 and 2), and do_command then skips its own call. A zero from send_ack stays
// in status.
void ScheddRemoteCmdInboundTransaction::acknowledge(int ack) {
    dprintfx(D_MULTICLUSTER, "(MUSTER)ScheddRemoteCmdInbound: Send ack = %d\n", ack);
    status = send_ack(ack);
    if (!status) dprintfx(D_ALWAYS, "(MUSTER) ScheddRemoteCmdInbound: Error sending ack to outbound Schedd.\n");
}
