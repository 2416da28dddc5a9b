// A participating cluster's machines for a scale-across step (109). The
// step's write lock is held for the whole exchange, the decode and the
// start included, so the timer thread and other deliveries wait.
#include "ClusterManagerSender.h"
#include "JobStatusOutboundTransaction.h"
#include "ResetCMOutboundTransaction.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/InboundTransAction.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"


// Returns 0 when one of the three leading fields cannot be read, and otherwise the result of
// sending the ack. The ack itself is -1 for refused resources, 1 for resources kept, or whatever
// startScaleAcrossStep returned when this delivery completed the set.
int WmDaemon::receiveLocalResources(QvStream& stream, Machine* cm, TransAction*) {
    const char* label = "int WmDaemon::receiveLocalResources(QvStream&, Machine*, TransAction*)";
    string cm_name = cm != nullptr ? cm->getName() : string("");
    const char* from = cm_name.c_str();
    string sid, cluster_name;
    int when = 0;
    stream.decode();
    if (!stream.route(sid)) {
        dprintfx(D_ALWAYS, "%s: Cannot receive step id from CM at %s.\n", label, from);
        return 0;
    }
    if (!stream.route(cluster_name)) {
        dprintfx(D_ALWAYS, "%s: Cannot receive cluster id from CM at %s.\n", label, from);
        return 0;
    }
    if (!stream.route(when)) {
        dprintfx(D_ALWAYS, "%s: Cannot receive dispatch_time from CM at %s on cluster %s for step %s.\n", label,
                 from, peerText(cluster_name).c_str(), peerText(sid).c_str());
        return 0;
    }
    // Only the cluster's own central manager speaks for it: anyone else
    // could hand a step machines of another cluster.
    if (!isCentralManagerOfCluster(cm, cluster_name)) {
        dprintfx(D_ALWAYS, "%s: Resources for step %s from %s, which is no central manager of cluster %s, are refused.\n",
                 label, peerText(sid).c_str(), from, peerText(cluster_name).c_str());
        // The step that follows in the record has not been read yet; it is passed over before the
        // answer goes out.
        stream.skiprecord();
        return InboundTransAction::send_ack(stream, -1);
    }
    time_t dispatch_time = (time_t)when;
    string when_text = WmStep::timeText(dispatch_time);
    // The record and its lock are kept until the end of the method. A record without a step takes
    // the same path as no record at all, but is still unlocked and released there.
    ScheddStep* ss = findStep(sid, label);
    WmStep* step = ss != nullptr ? ss->step : nullptr;
    if (ss != nullptr) ss->Lock(label);
    // A null result does not stop the exchange. It only means there is no cluster object through
    // which to queue a removal or reset message.
    QvMCluster* configured = QvConfig::this_cluster != nullptr ? QvConfig::this_cluster->getRemoteCluster(cluster_name)
                                                               : nullptr;
    if (configured == nullptr)
        dprintfx(D_ALWAYS, "%s: Transaction received from cluster %s, which is not a configured cluster.\n", label,
                 cluster_name.c_str());
    // The checks below record their verdict here instead of returning, because the sent step is
    // still in the stream and has to be decoded or skipped before the ack.
    int ack = 1;
    WmClusterAttribute* attribute = nullptr;
    if (step == nullptr) {
        dprintfx(D_ALWAYS, "%s: Step %s cannot be found for resources sent by CM at %s on cluster %s.\n", label,
                 peerText(sid).c_str(), from, cluster_name.c_str());
        if (configured != nullptr) configured->queueCM(new JobStatusOutboundTransaction(sid, RemoteJobRemovedCmd));
        ack = -1;
    } else if (step->state() != Step::STATE_IDLE) {
        dprintfx(D_ALWAYS, "%s: Step %s is not ready to receive resources. Step is in %s state.\n", label,
                 sid.c_str(), step->stateName());
        // A step that exists but is not idle is answered with a reset, unlike an unknown step,
        // which is reported as removed.
        if (configured != nullptr) configured->queueCM(new ResetCMOutboundTransaction(RemoteScheddResetCmd));
        ack = -1;
    } else {
        StepClusterSet::cursor_t c = nullptr;
        QvMCluster* held = step->stepCluster(cluster_name, c);
        attribute = held != nullptr ? step->clusterAttribute(c) : nullptr;
        if (attribute == nullptr) {
            if (held == nullptr)
                dprintfx(D_ALWAYS, "%s: Step cluster, %s, not found for step %s.\n", label, cluster_name.c_str(),
                         sid.c_str());
            else
                dprintfx(D_ALWAYS, "%s: Step cluster attribute for %s not found for step %s.\n", label,
                         cluster_name.c_str(), sid.c_str());
            if (configured != nullptr) tellCM(ss, Step::STATE_REMOVED, configured);
            ack = -1;
        } else if (attribute->machineStatus().size() > 0) {
            dprintfx(D_ALWAYS,
                     "%s: CM at %s on cluster %s unexpectedly sent resources for Step %s (dispatched at %s). %d "
                     "machines have already been received from cluster %s.\n",
                     label, from, cluster_name.c_str(), sid.c_str(), when_text.c_str(),
                     attribute->machineStatus().size(), cluster_name.c_str());
            // Clearing the pointer keeps the earlier delivery untouched. If 4 machines are already
            // held, a second delivery gets -1 and the 4 stay as they are.
            attribute = nullptr;
            ack = -1;
        }
    }
    if (configured != nullptr) configured->rel_ref(label);
    // Held across the decode, the start and the ack, and released near the end while the step is
    // still locked.
    if (attribute != nullptr) attribute->get_ref(label);

    // The step with that cluster's machines. It is read aside: its machines
    // are what the cluster lends, and the step keeps its own record.
    int word = stream.routeFlag();
    // This route word is in force only while the step is decoded; the flag is 0 again before the
    // start and the ack.
    stream.routeFlag(routeWord(QV_XactCM, QV_XactSchedd, LocalResourcesTx));
    // Decoded even when ack is already -1, so the record is consumed the same way on each path.
    WmStep* sent = decodeScratchStep(stream, label);
    stream.routeFlag(0);
    (void)word;
    if (sent == nullptr) {
        dprintfx(D_ALWAYS, "%s: Failed to receive step %s from CM at %s on cluster %s.\n", label,
                 peerText(sid).c_str(), from, peerText(cluster_name).c_str());
        if (step != nullptr) step->removeDispatchData();
        if (ack == 1) ack = -1;
    } else if (ack == 1) {
        dprintfx(D_JOB, "%s: Received local resources from CM at %s on cluster %s for step %s (dispatched at %s).\n",
                 label, from, cluster_name.c_str(), sid.c_str(), when_text.c_str());
        MachineStatusSet& given = sent->machineStatus();
        MachineStatusSet::cursor_t gc = nullptr;
        for (QvMachine* m = given.next(gc); m != nullptr; m = given.next(gc)) {
            MachineStatusSet::cursor_t into = nullptr;
            attribute->machineStatus().insert_last(*m, into);
        }
        attribute->state((Step::state_code)1);
        // Set before the start below, since startScaleAcrossStep vacates the step when
        // matchingDispatchTimes fails.
        attribute->dispatchTime(dispatch_time);
        bool all = true;
        StepClusterSet::cursor_t c = nullptr;
        // Looks for a cluster that has not delivered yet and stops at the first. With clusters
        // holding 4, 2 and 0 machines, the third makes all false and the step keeps waiting; the
        // delivery that fills the third leaves it true.
        for (QvMCluster* cl = step->firstStepCluster(c); cl != nullptr && all; cl = step->nextStepCluster(c)) {
            WmClusterAttribute* a = step->clusterAttribute(c);
            all = a != nullptr && a->machineStatus().size() > 0;
        }
        // Machines may arrive before the dispatch does. Without the flag they are only stored, and
        // dispatchScaleAcross finds them and starts the step itself, so whichever comes last does
        // the start.
        if (all && (step->flags() & Step::FLAG_DISPATCHING) != 0) {
            // A timer thread that has already woken waits for the step's lock held here. Once
            // startScaleAcrossStep has cleared FLAG_DISPATCHING, that thread finds nothing to do.
            step->cancelSATimer();
            // The start's result becomes the ack, so differing dispatch times reach the sending
            // manager as -1 although its machines were accepted.
            ack = startScaleAcrossStep(ss, step);
        }
    }
    if (sent != nullptr) sent->rel_ref(label);
    stream.skiprecord();
    int rc = InboundTransAction::send_ack(stream, ack);
    if (!rc)
        dprintfx(D_ALWAYS, "%s: Cannot send acknowledgement to CM at %s on cluster %s for step %s (dispatched at %s).\n",
                 label, from, cluster_name.c_str(), sid.c_str(), when_text.c_str());
    if (attribute != nullptr) attribute->rel_ref(label);
    if (ss != nullptr) {
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
    return rc;
}
