/*
 * Answers a request for jobs with the job list and then a count. The route code separates the own
 * central manager's request from another cluster's, and each method branches on it. The filter
 * refuses a foreign sender that no remote cluster lists, log_trans_start drains the updates queued
 * for the asking manager, and do_command sends the list. The sender's cluster is worked out afresh
 * from its machine at each of these steps.
 */
#include "SendAllJobsInboundTransaction.h"

#include "WmDaemon.h"
#include "config/MClusterLists.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "fwork/RouteWord.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "sdo/QvType.h"
#include "util/Dprintf.h"

namespace {

// The cluster whose lists name `machine` as a central manager host, when
// that is a remote cluster; "" otherwise.
string remoteManagersCluster(Machine* machine) {
    // An empty result covers an unknown machine, a host without the central manager role and a
    // host of this very cluster; the callers treat all of them as no remote cluster.
    if (machine == nullptr) return string();
    string cluster;
    if ((mclusterHostRoles(machine->getName(), cluster) & MCLUSTER_CENTRAL_MANAGER_HOST) == 0) return string();
    if (QvConfig::this_cluster == nullptr || QvConfig::this_cluster->isThisMyLocalCluster(cluster)) return string();
    return cluster;
}

}  // namespace

bool SendAllJobsInboundTransaction::fromAnotherCluster() {
    return routeCode(routeFlag()) == RemoteSendAllJobsCmd;
}

int SendAllJobsInboundTransaction::commandFilter() {
    if (!fromAnotherCluster()) return InboundCmTransAction::commandFilter();
    // 1 refuses the request. The own cluster's manager is refused here as well when it uses the
    // remote code, because its cluster name comes back empty.
    return remoteManagersCluster(machine).empty() ? 1 : 0;
}

void SendAllJobsInboundTransaction::log_trans_start() {
    // The central manager learns the queued updates before the whole list.
    if (!fromAnotherCluster()) {
        WmDaemon::theWmDaemon->drainNegotiator();
    } else if (QvConfig::this_cluster != nullptr) {
        // A cluster that is found comes with a reference, given back after the drain; when none is
        // found there is no queue to drain.
        if (QvMCluster* remote = QvConfig::this_cluster->getRemoteCluster(remoteManagersCluster(machine))) {
            remote->drainNegotiator();
            remote->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    InboundCmTransAction::log_trans_start();
}

void SendAllJobsInboundTransaction::remoteSendAllJobs() {
    const char* label = "void SendAllJobsInboundTransaction::remoteSendAllJobs()";
    string name;
    stream->decode();
    // The rest of the request record is passed over before the stream turns to encoding the
    // answer.
    if (!stream->route(name) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "%s: Failed to receive cluster name.\n", label);
        status = 0;
        return;
    }
    string own = remoteManagersCluster(machine);
    // The name in the request is only a claim, so it must equal the cluster found from the sending
    // machine. The length test is needed too: without it an empty name from an unlisted host would
    // match the empty result.
    if (own.length() == 0 || name != own) {
        dprintfx(D_ALWAYS, "%s: The central manager %s of cluster %s asked for the jobs of cluster %s; refused.\n",
                 label, machine ? machine->getName().c_str() : "unknown", own.c_str(), name.c_str());
        status = 0;
        return;
    }
    int count = WmDaemon::theWmDaemon->remoteSendAllJobs(*stream, name);
    stream->encode();
    // Tag and count together form the closing integer element: after 3 jobs the receiver reads the
    // tag and then 3.
    int tag = QV_IntegerType;
    status = stream->route(tag) && stream->route(count) && stream->endofrecord(TRUE);
    if (status)
        dprintfx(D_JOB, "%s: %s completed, sent %d jobs.\n", label, transaction_name(RemoteSendAllJobsCmd), count);
    else
        dprintfx(D_ALWAYS, "%s: Error encountered routing job list to %s, for transaction %s.\n", label,
                 machine ? machine->getName().c_str() : "unknown", transaction_name(RemoteSendAllJobsCmd));
}

void SendAllJobsInboundTransaction::do_command() {
    const char* label = "virtual void SendAllJobsInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ SEND_ALL_JOBS from CM\n");
    if (fromAnotherCluster()) {
        remoteSendAllJobs();
        return;
    }
    // The count is of jobs that were routed, not of jobs selected: sendAllJobs stops counting at
    // the first job that fails.
    int count = WmDaemon::theWmDaemon->sendAllJobs(*stream);
    stream->encode();
    int tag = QV_IntegerType;
    status = stream->route(tag) && stream->route(count) && stream->endofrecord(TRUE);
    if (status)
        dprintfx(D_JOB, "%s: %s completed, sent %d jobs.\n", label, transaction_name(SendAllJobsCmd),
                 count);
    else
        dprintfx(D_ALWAYS, "%s: Error encountered routing job list to %s, for transaction %s.\n",
                 label, machine ? machine->getName().c_str() : "unknown",
                 transaction_name(SendAllJobsCmd));
}
