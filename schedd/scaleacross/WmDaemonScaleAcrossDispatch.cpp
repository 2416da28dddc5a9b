// The dispatch of a scale-across step (110) and its start across the
// clusters once all have sent their machines; the hooks that mark another
// cluster's central manager reachable or not.
#include <vector>

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMCluster.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {

// A cluster without an attribute counts as not ready. A step with no clusters at all gives true.
bool everyClusterHasMachines(WmStep* step) {
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* cl = step->firstStepCluster(c); cl != nullptr; cl = step->nextStepCluster(c)) {
        WmClusterAttribute* a = step->clusterAttribute(c);
        if (a == nullptr || a->machineStatus().size() == 0) return false;
    }
    return true;
}

}  // namespace

int WmDaemon::dispatchScaleAcross(QvStream& stream, ScheddStep* ss, WmStep* step, Vector<string>& clusters) {
    const char* label = "int WmDaemon::dispatchScaleAcross(QvStream&, ScheddStep*, WmStep*, Vector<string>&)";
    // Set before anything else because both receiveLocalResources and the timer act on the step
    // only while this flag is on.
    step->flags(step->flags() | Step::FLAG_DISPATCHING);
    // Clusters to drop are gathered first and removed after the walk, so the list does not change
    // under the cursor.
    std::vector<QvMCluster*> leaving;
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* cl = step->firstStepCluster(c); cl != nullptr && step->clusterAttribute(c) != nullptr;
         cl = step->nextStepCluster(c)) {
        if (clusters.find(cl->getName())) {
            dprintfx(D_ALWAYS, "%s: Dispatching step %s on cluster %s.\n", label, ss->ssid.c_str(),
                     cl->getName().c_str());
        } else {
            dprintfx(D_ALWAYS, "%s: Removing cluster %s from step %s.\n", label, cl->getName().c_str(),
                     ss->ssid.c_str());
            cl->get_ref(label);  // past its removal from the step, for the report
            leaving.push_back(cl);
        }
    }
    step->removeStepClusters(leaving);
    for (QvMCluster* cl : leaving) {
        dprintfx(D_ALWAYS, "%s: Sending REMOVED status to cluster %s for step %s.\n", label, cl->getName().c_str(),
                 ss->ssid.c_str());
        tellCM(ss, Step::STATE_REMOVED, cl);
        cl->rel_ref(label);
    }
    // Tested after the removal, so a dropped cluster cannot hold up the start. If A holds 3
    // machines and B none, dropping B starts the step at once.
    if (!everyClusterHasMachines(step)) {
        // The timer bounds the wait for the remaining clusters. The 1 returned here means the
        // dispatch was taken, not that the step has started.
        step->startSATimer(ss);
        preserveStep(step);
        return 1;
    }
    step->cancelSATimer();
    // The caller's route flag is set aside while the start runs and put back afterwards, whatever
    // the result.
    int word = stream.routeFlag();
    stream.routeFlag(0);
    int result = startScaleAcrossStep(ss, step);
    stream.routeFlag(word);
    return result;
}

// Reached from the dispatch or from the last delivery of machines, and takes no lock itself;
// receiveLocalResources calls it with the step locked. Dispatch times that do not match mean the
// step is vacated and -1 returned.
int WmDaemon::startScaleAcrossStep(ScheddStep* ss, WmStep* step) {
    const char* label = "int WmDaemon::startScaleAcrossStep(ScheddStep*, WmStep*)";
    if (!step->matchingDispatchTimes()) {
        vacateStep(ss, nullptr);
        return -1;
    }
    dprintfx(D_ALWAYS, "%s: All clusters are ready to start step %s.\n", label, ss->ssid.c_str());
    step->verify_content();
    step->moveMasterMachineToFront();
    int result = initiateStepStart(ss, step);
    // Cleared even when the start failed, so a late timer wake-up does not vacate the step. Only a
    // result of 1 is reported as pending.
    step->flags(step->flags() & ~Step::FLAG_DISPATCHING);
    if (result == 1) tellCM(ss, Step::STATE_PENDING, (QvMCluster*)nullptr);
    return result;
}

void WmDaemon::startClusterUpThread(QvMCluster* cluster) {
    if (cluster != nullptr) cluster->set_cluster_up(1);
}

void WmDaemon::startClusterDownThread(QvMCluster* cluster) {
    if (cluster != nullptr) cluster->set_cluster_up(0);
}
