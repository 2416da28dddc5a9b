/*
 * Answers a user's query about the local cluster. do_command reads the parameters, refreshes the
 * cluster's machine summary with heardFrom as the test, and then writes what the flag asks for,
 * followed by the ending integer. The parameters are held by a reference that both the failing and
 * the normal ways out release.
 */
#include "QueryClusters.h"

#include "ResMgrMachine.h"
#include "config/QvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/QueryParms.h"
#include "util/Dprintf.h"

namespace {

// The caller holds the machine's lock.
bool heardFrom(Machine* machine) {
    // A null machine, or one that is not a ResMgrMachine, casts to null and counts as not heard
    // from.
    ResMgrMachine* record = dynamic_cast<ResMgrMachine*>(machine);
    return record != nullptr && (record->resdFlags() & RESD_ACTIVE) != 0;
}

}  // namespace

void QueryClusters::do_command() {
    dprintfx(D_FULLDEBUG, "Got Query clusters command\n");
    dprintfx(D_COMMAND, "@@@ QueryClusters\n");
    QueryParms* parms = new QueryParms();
    parms->get_ref("QueryClusters");
    stream->decode();
    Element* request = parms;
    if (!Element::route_decode(*stream, request) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "QueryClusters cannot receive QueryParms.\n");
        parms->rel_ref("QueryClusters");
        status = 0;
        return;
    }
    CmdT = parms->flag;
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster != nullptr) {
        Machine* me = NetProcess::localMachine();
        if (me != nullptr) cluster->set_resource_manager(me->getName());
        // The summary has to be rebuilt before the cluster is routed below, or the reply would
        // carry old figures.
        cluster->consolidate_machine_info(heardFrom);
    }
    stream->routeFlag(routeWord(QV_XactResd, QV_XactAPI, QueryClustersCmd));
    stream->encode();
    // The flags are tested as bits, so QUERY_ALL wins when both are set. Without a cluster it
    // fails with status 0.
    if (CmdT & QUERY_ALL) {
        if (cluster == nullptr || !cluster->route(*stream)) {
            dprintfx(D_ALWAYS, "Cannot send cluster\n");
            parms->rel_ref("QueryClusters");
            status = 0;
            return;
        }
    } else if (CmdT & QUERY_ENERGY) {
        if (cluster != nullptr && cluster->energyAwareEnabled() && !cluster->route_energy_coeffs(*stream))
            dprintfx(D_ALWAYS, "Cannot send cluster energy coefficients status.\n");
    } else {
        dprintfx(D_ALWAYS, "Unknown query machines command type\n");
    }
    send_ending_integer();
    stream->routeFlag(0);
    parms->rel_ref("QueryClusters");
}
