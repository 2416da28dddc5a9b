/*
 * Takes one cluster's job map and credential map for a job and puts them into that cluster's
 * attribute of the job's first step, answering 1 when they were stored and 0 when they were not.
 * The sender is checked twice: commandFilter looks at the machine alone, and do_command looks
 * again once the message has named its cluster. The body is read in a fixed order of cluster name,
 * job id, then a flag and optional map for each of the two maps. A failed read ends the command
 * without an ack.
 */
#include "SendJobMapInboundTransaction.h"

#include <cstdlib>

#include "ClusterManagerSender.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/SenderFilters.h"
#include "process/SenderFilters.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

// The buffer goes back with free and the datum with delete, matching the new in readMap. The
// pointer is taken by reference and cleared, so a second call does nothing.
void freeMap(datum*& map) {
    if (map == nullptr) return;
    free(map->dptr);
    delete map;
    map = nullptr;
}

// A flag, then the map when the flag says one follows.
int readMap(QvStream& stream, datum*& map, bool& flag_read) {
    // There are three outcomes: an unreadable flag gives 0 with flag_read false, a flag of 0 gives
    // 1 and leaves map null, and any other flag gives the result of reading the map. A datum whose
    // read failed stays in map for the destructor to free.
    int present = 0;
    flag_read = stream.route(present);
    if (!flag_read) return 0;
    if (present == 0) return 1;
    map = new datum();
    return stream.route(*map);
}

// An unknown sender, a missing daemon object or no known central manager all give false, so the
// caller falls through to its stricter check.
bool fromCurrentManager(Machine* sender) {
    Machine* cm = WmDaemon::theWmDaemon != nullptr ? WmDaemon::theWmDaemon->centralManager() : nullptr;
    return sender != nullptr && cm != nullptr && Machine::nameCompare(sender->getName().c_str(), cm->getName().c_str()) == 0;
}

}  // namespace

// Runs whichever way do_command ended, so the early returns there need no cleanup of their own.
SendJobMapInboundTransaction::~SendJobMapInboundTransaction() {
    freeMap(job_map);
    freeMap(cred_map);
}

int SendJobMapInboundTransaction::commandFilter() {
    if (fromCurrentManager(machine)) return 0;
    return clusterCentralManagerOnly(machine);
}

void SendJobMapInboundTransaction::do_command() {
    const char* fn = "virtual void SendJobMapInboundTransaction::do_command()";
    string from = machine != nullptr ? machine->getName() : string("");
    stream->decode();
    if (!stream->route(cluster_name)) {
        dprintfx(D_ALWAYS, "%s: SA: Failed to route cluster_name from CM on %s.\n", fn, from.c_str());
        return;
    }
    if (!stream->route(jobid)) {
        dprintfx(D_ALWAYS, "%s: SA: Failed to route job id from CM on %s for job %s.\n", fn, from.c_str(),
                 jobid.c_str());
        return;
    }
    dprintfx(D_ALWAYS, "@@@ SendJobMapCmd jobid %s\n", peerText(jobid).c_str());
    bool flag_read = false;
    if (!readMap(*stream, job_map, flag_read)) {
        dprintfx(D_ALWAYS,
                 flag_read ? "%s: SA: Failed to route job map buffer from CM on %s for job %s.\n"
                           : "%s: SA: Failed to route job map flag from CM on %s for job %s.\n",
                 fn, from.c_str(), peerText(jobid).c_str());
        return;
    }
    if (!readMap(*stream, cred_map, flag_read)) {
        dprintfx(D_ALWAYS,
                 flag_read ? "%s: SA: Failed to send cred map buffer from CM on %s for job %s.\n"
                           : "%s: SA: Failed to route cred map flag from CM on %s for job %s.\n",
                 fn, from.c_str(), peerText(jobid).c_str());
        return;
    }
    stream->skiprecord();
    // The maps go into the start orders to that cluster's machines: only
    // the cluster's own manager, or this cluster's, may give them.
    if (!fromCurrentManager(machine) && !isCentralManagerOfCluster(machine, cluster_name)) {
        dprintfx(D_ALWAYS, "%s: SA: Maps for cluster %s from %s, which is no central manager of it, are refused.\n",
                 fn, peerText(cluster_name).c_str(), from.c_str());
        send_ack(0);
        return;
    }
    // Stays 0 for an unknown job, a job without a first step, a missing cluster entry or a missing
    // attribute. A message with both flags 0 still ends with 1, leaving the stored maps as they
    // were.
    int ack = 0;
    ScheddJob* sj = WmDaemon::theWmDaemon->findJob(jobid);
    WmJob* job = sj != nullptr ? sj->_job : nullptr;
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "%s: SA: Job %s not found to receive data from cluster %s.\n", fn, peerText(jobid).c_str(),
                 peerText(cluster_name).c_str());
    } else {
        sj->Lock(fn);
        JobStepList::cursor_t c = nullptr;
        // A null cursor makes next give the first step. The cast yields null both for an empty
        // list and for an entry that is not a WmStep, and the test below covers both.
        WmStep* step = dynamic_cast<WmStep*>(job->steps()->next(c));
        ScheddStep* ss = step != nullptr ? WmDaemon::theWmDaemon->findStep(step, fn) : nullptr;
        if (ss != nullptr) ss->Lock(fn);
        StepClusterSet::cursor_t sc = nullptr;
        // The lookup also positions sc, which clusterAttribute needs in the next branch, so it has
        // to run first.
        if (step == nullptr || step->stepCluster(cluster_name, sc) == nullptr) {
            dprintfx(D_ALWAYS, "%s: SA: Step %s does not contain a cluster entry for %s.\n", fn,
                     step != nullptr ? step->id().c_str() : "", peerText(cluster_name).c_str());
        } else if (WmClusterAttribute* attribute = step->clusterAttribute(sc)) {
            if (job_map != nullptr) attribute->jobMap(job_map->dptr, job_map->dsize);
            if (cred_map != nullptr) attribute->credMap(cred_map->dptr, cred_map->dsize);
            // The step is preserved before ack becomes 1, so the manager hears of success only
            // after that call.
            WmDaemon::theWmDaemon->preserveStep(step);
            ack = 1;
        } else {
            dprintfx(D_ALWAYS, "%s: SA: Step %s does not contain an attribute object for cluster %s.\n", fn,
                     step->id().c_str(), cluster_name.c_str());
        }
        if (ss != nullptr) {
            ss->UnLock(fn);
            ss->rel_stepRef(fn);
        }
        sj->UnLock(fn);
    }
    // Outside the branch above because a record whose _job is null was also found by findJob and
    // its reference must go too.
    if (sj != nullptr) sj->rel_jobRef(fn);
    if (!send_ack(ack))
        dprintfx(D_ALWAYS, "%s: SA: Failed to send ack to CM on %s for job %s.\n", fn, from.c_str(),
                 peerText(jobid).c_str());
}
