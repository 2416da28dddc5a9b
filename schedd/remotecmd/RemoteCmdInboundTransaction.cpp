/*
 * Takes in a command's record, replaces its origin with what the connection shows and queues it
 * for the target cluster. do_command decodes and acknowledges, then calls stampOrigin before
 * forward, because forward either hands the record to a queued transaction or uses its route to
 * send a result. Once the ack has gone out as 0, a refusal is reported through finishRemoteCmd.
 */
#include "RemoteCmdInboundTransaction.h"

#include <vector>

#include "RemoteCmdOutboundTransaction.h"
#include "RemoteCmdResults.h"
#include "config/MClusterLists.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/CmdParms.h"
#include "job/ReturnData.h"
#include "process/WmDaemon.h"
#include "util/Dprintf.h"

namespace {

const char* const REF_LABEL = "RemoteCmdInboundTransaction";

// The last version that does not know the machine-group, summary and
// cluster-level queries.
const int LAST_VERSION_WITHOUT_NEW_QUERIES = 219;

// Only these codes are held back from an old peer; forward lets other commands through whatever
// the version.
bool newQuery(int cmd) {
    return cmd == QueryMachineGroupCmd || cmd == QueryJobQueueSummaryCmd || cmd == QueryClusterLevelCmd;
}

}  // namespace

void RemoteCmdInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "Received transaction RemoteCmd.\n");
    stream->decode();
    Element* element = nullptr;
    bool read = Element::route_decode(*stream, element) && stream->skiprecord();
    CmdParms* parms = read ? dynamic_cast<CmdParms*>(element) : nullptr;
    // An unreadable record, an object of another type and a record without a route all end here.
    // No result record is sent for them, so the ack of -1 is the whole answer.
    if (parms == nullptr || parms->remoteCmdParms() == nullptr) {
        dprintfx(D_ALWAYS, "(MUSTER)RemoteCmdInbound: Cannot receive command parameters.\n");
        Element::discard(element);
        status = send_ack(-1);
        return;
    }
    // Keeps the record alive through forward; a queued transaction takes its own reference in its
    // constructor, before this one is released.
    parms->get_ref(REF_LABEL);
    if (!send_ack(0)) dprintfx(D_ALWAYS, "(MUSTER)RemoteCmdInbound: Error sending ack to command process.\n");
    status = 1;
    stampOrigin(parms);
    forward(parms);
    parms->rel_ref(REF_LABEL);
}

// The port and target cluster stay as the command wrote them. A record claiming root on hostE in
// cluster east, sent by nobody from hostB to a daemon of north, goes on as nobody, hostB and
// north.
void RemoteCmdInboundTransaction::stampOrigin(CmdParms* parms) {
    RemoteCmdParms* route = parms->remoteCmdParms();
    // A command can write any name in its record; only the connection is
    // checked.
    parms->user_name = stream->userName();
    parms->user_id = (int)stream->peerUid();
    route->orig_user_name = parms->user_name;
    if (machine != nullptr) route->orig_host_name = machine->getName();
    route->orig_cluster = WmDaemon::localClusterName();
    route->local_outbound_schedd = localMachineName();
}

void RemoteCmdInboundTransaction::forward(CmdParms* parms) {
    const char* label = __PRETTY_FUNCTION__;
    RemoteCmdParms* route = parms->remoteCmdParms();
    SimpleVector<QvMachine*> list;
    string message;
    if (getRemoteInboundScheddList(route->remote_cluster, list, message) != MCLUSTER_LIST_OK) {
        finishRemoteCmd(label, route, CMD_FROM_LOCAL_SCHEDD, REMOTE_CMD_FAILED, -2, message);
        return;
    }
    if (list.size() == 0 || list[0] == nullptr) {
        dprintfToBuf(message, D_CATALOG | D_ALWAYS, 1, 136,
                     "%1$s: 2512-259 No inbound_hosts are configured for the remote cluster \"%2$s\".\n",
                     "RemoteCmd", route->remote_cluster.c_str());
        finishRemoteCmd(label, route, CMD_FROM_LOCAL_SCHEDD, REMOTE_CMD_FAILED, -2, message);
        return;
    }
    // A daemon not heard from yet (-1) is not taken for an old one.
    int version = list[0]->getLastKnownVersion();
    // At 219 a machine-group query is refused with -39 under its own command code; at 220, or at
    // -1, it goes on.
    if (newQuery(route->orig_cmd) && version != -1 && version <= LAST_VERSION_WITHOUT_NEW_QUERIES) {
        dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 71,
                     "%1$s2539-896 A command or command option is not supported by the remote cluster %2$s.\n", "",
                     route->remote_cluster.c_str());
        finishRemoteCmd(label, route, CMD_FROM_LOCAL_SCHEDD, route->orig_cmd, -39, message);
        return;
    }
    // Must follow the version test, which would no longer recognise the query under its new code.
    if (route->orig_cmd == QueryClusterLevelCmd) route->orig_cmd = QueryClustersCmd;
    std::vector<QvMachine*> inbound;
    // Copying stops at the first null entry; the check above ensures at least one machine.
    for (int i = 0; i < list.size() && list[i] != nullptr; i++) inbound.push_back(list[i]);
    (new RemoteCmdOutboundTransaction(parms, inbound))->queueOnFirst();
}
