/*
 * Turns an order naming a job and some clusters into one copy of the job per usable cluster.
 * do_command finds and locks the job, picks the reply code and leaves the work to distributeJob,
 * which resolves the names, informs the steps and then calls the installed copy sender. Names that
 * cannot be used go back to the central manager as separate queued reports, not through the reply.
 */
#include "DistributeJobInboundTransaction.h"

#include <atomic>

#include "DistributeFailOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"
#include "util/PeerText.h"

namespace {

const char* const FN = "DistributeJob";

void unsentCopy(WmJob*, QvMCluster*, const std::vector<string>&) {
    notImplemented("SubmitRemoteJobOutboundTransaction (distributing)");
}

// Starts at unsentCopy and is never null, so it can be called unchecked; being atomic, it can be
// replaced while a transaction reads it.
std::atomic<DistributeJobInboundTransaction::CopySender> copy_sender{unsentCopy};

}  // namespace

void DistributeJobInboundTransaction::copySender(CopySender sender) {
    copy_sender.store(sender != nullptr ? sender : unsentCopy);
}

void DistributeJobInboundTransaction::do_command() {
    const char* fn = "virtual void DistributeJobInboundTransaction::do_command()";
    stream->decode();
    if (!stream->route(job_id)) {
        dprintfx(D_ALWAYS, "SA: %s:can't receive job id\n", fn);
        return;
    }
    if (!stream->route(cluster_list)) {
        dprintfx(D_ALWAYS, "SA: %s:can't receive cluster list\n", fn);
        return;
    }
    stream->skiprecord();
    int ack = 0;
    // The reference that comes with a found job is held until after the reply and given back by
    // rel_jobRef at the end.
    schedd_job = WmDaemon::theWmDaemon->findJob(job_id);
    job = schedd_job != nullptr ? schedd_job->_job : nullptr;
    if (schedd_job != nullptr) schedd_job->Lock(fn);
    QvMCluster* local = nullptr;
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "SA: %s:job %s does not exist:\n", fn, peerText(job_id).c_str());
        // Reply codes: 1 for no job, 2 for a job without cluster information, 3 for no
        // multicluster configuration here, 0 once distribution was attempted.
        ack = 1;
    } else if (job->clusterInfo() == nullptr) {
        dprintfx(D_ALWAYS, "SA: %s: Job %s does not have cluster info\n", fn, job_id.c_str());
        ack = 2;
    } else if ((local = QvConfig::this_cluster != nullptr ? QvConfig::this_cluster->getMCluster() : nullptr) ==
               nullptr) {
        dprintfx(D_ALWAYS, "%s: A mult-cluster environment is not configured for this cluster.\n", FN);
        ack = 3;
    } else {
        job->clusterInfo()->sendingCluster(local->getName());
        ack = distributeJob(local);
        local->rel_ref(fn);
    }
    // Unlocked before the reply, so a slow peer does not keep the job locked.
    if (schedd_job != nullptr) schedd_job->UnLock(fn);
    send_ack(ack);
    if (schedd_job != nullptr) schedd_job->rel_jobRef(fn);
}

// Runs under the job lock taken by do_command. For south, east and an unconfigured west, two
// copies are handed out and one failure is queued for west, and the result is still 0.
int DistributeJobInboundTransaction::distributeJob(QvMCluster* local) {
    const char* fn = "int DistributeJobInboundTransaction::distributeJob(QvMCluster*)";
    struct Copy {
        QvMCluster* cluster;
        std::vector<string> inbound;
    };
    std::vector<Copy> copies;
    // Borrows the pointers held in copies and has no references of its own, so it is valid only
    // until the last loop releases them.
    std::vector<QvMCluster*> found;
    string sent_to;
    JobStepList::cursor_t sc = nullptr;
    Step* first = job->steps()->next(sc);
    for (int i = 0; i < cluster_list.size(); i++) {
        const string& name = cluster_list[i];
        QvMCluster* remote = local->remoteCluster(name);
        std::vector<string> inbound = remote != nullptr ? local->remoteInboundHosts(name) : std::vector<string>();
        if (remote == nullptr) {
            dprintfx(D_ALWAYS, "%s: The remote cluster \"%s\" is not configured.\n", FN, peerText(name).c_str());
        } else if (inbound.empty()) {
            dprintfx(D_ALWAYS | D_CATALOG, 1, 136,
                     "%1$s: 2512-259 No inbound_hosts are configured for the remote cluster \"%2$s\".\n", FN,
                     name.c_str());
            remote->rel_ref(fn);
            // Cleared so that a cluster without inbound hosts takes the same reporting path below
            // as an unconfigured one.
            remote = nullptr;
        }
        if (remote == nullptr) {
            // The report needs a step id and the first step stands for the whole job; a job
            // without steps reports nothing.
            if (first != nullptr)
                WmDaemon::theWmDaemon->queueNegotiator(new DistributeFailOutboundTransaction(first->id(), name, 0));
            continue;
        }
        sent_to += name + "  ";
        copies.push_back(Copy{remote, inbound});
        found.push_back(remote);
    }
    dprintfx(D_ALWAYS, "SA: %s:sending %s to: %s\n", fn, job_id.c_str(), sent_to.c_str());
    if (!found.empty()) {
        // Fetching the first step moved the cursor on; without the reset that step would miss its
        // clusters.
        sc = nullptr;
        for (Step* s = job->steps()->next(sc); s != nullptr; s = job->steps()->next(sc)) {
            WmStep* step = dynamic_cast<WmStep*>(s);
            ScheddStep* ss = step != nullptr ? WmDaemon::theWmDaemon->findStep(step, fn) : nullptr;
            if (ss != nullptr) ss->Lock(fn);
            if (step != nullptr) step->addStepClusters(found);
            if (ss != nullptr) {
                ss->UnLock(fn);
                ss->rel_stepRef(fn);
            }
        }
    }
    // The steps know their clusters before any copy leaves.
    for (Copy& copy : copies) {
        // Empty lists were sorted out above, but the first host may still be an empty string; that
        // cluster gets only a log line.
        if (copy.inbound.empty() || copy.inbound[0].empty())
            dprintfx(D_ALWAYS,
                     "(MUSTER): No inbound schedd is configured for remote cluster %s. Cannot queue the RemoteJob "
                     "transaction.\n",
                     copy.cluster->getName().c_str());
        else
            copy_sender.load()(job, copy.cluster, copy.inbound);
        // Gives back the reference from remoteCluster, after the sender has finished with the
        // cluster.
        copy.cluster->rel_ref(fn);
    }
    return 0;
}
