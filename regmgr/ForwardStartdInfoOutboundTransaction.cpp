/*
 * Codes the machine groups of the own region into a memory buffer and sends it to the resource
 * manager as one datum. Coding is finished before sending starts, so a failure there puts nothing
 * on the stream. carriesAdapterRefresh collects machine names for the attempt; a successful send
 * clears the marks of those machines, and after a failed transfer reInit decides whether to try
 * again.
 */
#include "ForwardStartdInfoOutboundTransaction.h"

#include <cstdlib>
#include <cstring>

#include "RegMgrDaemon.h"
#include "config/MachineGroupBuffer.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

ForwardStartdInfoOutboundTransaction::ForwardStartdInfoOutboundTransaction()
    : OutboundTransAction(ForwardStartdInfoTransaction, SockStream) {
    origin = QV_XactRegMgr;
    destination = QV_XactResd;
}

void ForwardStartdInfoOutboundTransaction::set_thread_control() { Thread::loseControl(); }

OutboundTransAction::ReInitRC_t ForwardStartdInfoOutboundTransaction::reInit(int) {
    // Starting from 3, failed attempts leave 2 and 1, which give RETRY, then 0, which gives
    // DEQUEUE.
    _retries--;
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: the transfer to the resource manager failed; %d attempts left.\n",
             _retries);
    RegMgrDaemon::theRegMgr->refreshStartdInfo();
    return _retries > 0 ? RETRY : DEQUEUE;
}

namespace {

// Gives the thread its peer machine back on every way out.
class PeerMachineScope {
public:
    explicit PeerMachineScope(Machine* peer) : thread(Thread::getThread()) {
        if (thread == nullptr) return;
        saved = thread->remoteMachine();
        thread->remoteMachine(peer);
    }
    ~PeerMachineScope() {
        if (thread != nullptr) thread->remoteMachine(saved);
    }

private:
    Thread* thread;
    Machine* saved = nullptr;
};

}  // namespace

void ForwardStartdInfoOutboundTransaction::do_command() {
    RegMgrDaemon* daemon = RegMgrDaemon::theRegMgr;
    datum data{nullptr, 0};
    int buffered;
    // Names left from a failed attempt would otherwise lose their marks although this attempt may
    // not carry them.
    refreshed.clear();
    {
        PeerMachineScope peer(daemon->resourceManager());
        dprintfx(D_JOB, "FORWARD_STARTD_INFO: Preparing startd info buffer to send to resource manager.\n");
        QvMachine* me = daemon->getmyQvMachine();
        string region = me != nullptr ? me->getMyRegion() : string("");
        QvCluster* cluster = QvConfig::this_cluster;
        bool regions = cluster != nullptr && !cluster->get_region_list().empty();
        buffered = bufferMachineGroups(data, routeFlag(), [&](QvMachineGroup& g) {
            string of_group = g.getMyRegion();
            // Needed when the own machine has no region either: the two empty names would compare
            // equal below and the group would be sent.
            if (regions && of_group.empty()) return false;
            return strcmp(of_group.c_str(), region.c_str()) == 0;
        });
    }
    status = 0;
    if (buffered) {
        stream->encode();
        if (!(status = stream->route(data))) dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send datum.\n");
        else if (!(status = stream->endofrecord(TRUE)))
            dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
    }
    // The pointer starts as null, which free accepts, so this also holds when nothing was
    // buffered.
    free(data.dptr);
    if (status) clearAdapterRefreshMarks();
}

void ForwardStartdInfoOutboundTransaction::carriesAdapterRefresh(const string& machine) {
    refreshed.push_back(machine.c_str());
}

void ForwardStartdInfoOutboundTransaction::clearAdapterRefreshMarks() {
    const char* label = "void ForwardStartdInfoOutboundTransaction::clearAdapterRefreshMarks()";
    for (const std::string& name : refreshed) {
        QvMachine* m = dynamic_cast<QvMachine*>(Machine::find_machine(name.c_str(), 1));
        if (m == nullptr) continue;
        m->lockMachine(label);
        m->refreshAdapterList(0);
        m->unlockMachine(label);
        // Given back only after the unlock, since the machine may go away with its last reference.
        m->rel_ref("find_machine");
    }
    refreshed.clear();
}
