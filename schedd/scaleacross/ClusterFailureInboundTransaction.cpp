/*
 * Receives a cluster name and a step list, lowers the up flag of that cluster and hands the steps
 * over for vacating. The acknowledgement goes out before either is done, so it confirms receipt,
 * not the outcome.
 */
#include "ClusterFailureInboundTransaction.h"

#include "WmDaemon.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

void ClusterFailureInboundTransaction::do_command() {
    const char* fn = "virtual void ClusterFailureInboundTransaction::do_command()";
    string from = machine != nullptr ? machine->getName() : string("");
    string cluster_name;
    // On the heap because the vacating thread still needs the list after this call returns; only a
    // failed receive deletes it here.
    Vector<string>* steps = new Vector<string>();
    stream->decode();
    if (!stream->route(cluster_name) || !stream->route(*steps)) {
        dprintfx(D_ALWAYS, "%s: Error receiving transaction from Central Manager on %s.\n", fn, from.c_str());
        delete steps;
        return;
    }
    stream->skiprecord();
    dprintfx(D_JOB, "%s: Received cluster name %s from Central Manager on %s.\n", fn, peerText(cluster_name).c_str(),
             from.c_str());
    if (!send_ack(1))
        dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for cluster %s.\n", fn, peerText(cluster_name).c_str());
    QvMCluster* failed =
        QvConfig::this_cluster != nullptr ? QvConfig::this_cluster->getRemoteCluster(cluster_name) : nullptr;
    // A name that resolves to no cluster skips the marking alone; the listed steps are vacated all
    // the same.
    if (failed != nullptr) {
        failed->set_cluster_up(0);
        failed->rel_ref(fn);
    }
    WmDaemon::theWmDaemon->startForceVacates(steps, fn);
}
