// The clusters of a scale-across step: the walks, the additions and
// removals, and the set read back from the job store. The caller holds the
// step lock.
#include "WmStep.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "util/TextFunctions.h"

namespace {

// A step's cluster set decoded under this route word is pruned afterwards; under any other it
// stays as read.
const int JOB_STORE_ROUTE_WORD = 0x26000000;

}  // namespace

// A name with no filed cluster still gets an object, one that carries just that name and is not
// filed here. Two lookups of the same unknown name therefore give two different objects, which a
// comparison by pointer takes for different clusters. A key that is not a string gives null when
// nothing is found.
QvMCluster* StepClusterRegistry::locate(Element& key) {
    QvMCluster* found = QvMCluster::locate(key);
    if (found != nullptr || key.type() != QV_StringType) return found;
    string name;
    key.to_string(name);
    QvMCluster* unfiled = new QvMCluster();
    unfiled->setName(name.c_str());
    unfiled->get_ref(__PRETTY_FUNCTION__);  // the caller's, as for a filed one
    return unfiled;
}

QvMCluster* WmStep::firstStepCluster(StepClusterSet::cursor_t& cursor) {
    cursor = nullptr;
    return step_clusters != nullptr ? step_clusters->next(cursor) : nullptr;
}

QvMCluster* WmStep::nextStepCluster(StepClusterSet::cursor_t& cursor) {
    return step_clusters != nullptr ? step_clusters->next(cursor) : nullptr;
}

// On a match the cursor is left at the found entry, so the caller can pass it on to
// clusterAttribute() or delete_next().
QvMCluster* WmStep::stepCluster(const string& name, StepClusterSet::cursor_t& cursor) {
    for (QvMCluster* c = firstStepCluster(cursor); c != nullptr; c = nextStepCluster(cursor))
        if (strcmpx(c->getName().c_str(), name.c_str()) == 0) return c;
    return nullptr;
}

// The cursor must stand at an entry of this step's set, as the walks leave it; a null one, from
// before a walk, gives null.
WmClusterAttribute* WmStep::clusterAttribute(StepClusterSet::cursor_t& cursor) {
    if (step_clusters == nullptr || cursor == nullptr) return nullptr;
    return step_clusters->attribute(cursor);
}

// Duplicates are told by pointer, not by name.
void WmStep::addStepCluster(QvMCluster* cluster) {
    if (cluster == nullptr) return;
    StepClusterSet* set = getStepClusters();
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* held = set->next(c); held != nullptr; held = set->next(c))
        if (held == cluster) return;
    c = nullptr;
    set->insert_last(*cluster, c);
}

// The name is resolved through the local cluster, and without one, or when it knows no such remote
// cluster, nothing is added and nothing reported. Both references are given back here, the found
// cluster's only after the set has had its chance to take its own.
void WmStep::addStepCluster(const string& name) {
    const char* label = "void WmStep::addStepCluster(const string&)";
    QvMCluster* local = QvConfig::this_cluster != nullptr ? QvConfig::this_cluster->getMCluster() : nullptr;
    if (local == nullptr) return;
    QvMCluster* found = local->remoteCluster(name);
    if (found != nullptr) {
        addStepCluster(found);
        found->rel_ref(label);
    }
    local->rel_ref(label);
}

void WmStep::addStepClusters(std::vector<QvMCluster*>& clusters) {
    for (QvMCluster* c : clusters) addStepCluster(c);
}

void WmStep::addStepClusters(std::vector<string>& names) {
    for (const string& n : names) addStepCluster(n);
}

// The walk returns right after the deletion, so the cursor is not used again once its entry is
// gone.
void WmStep::removeStepCluster(QvMCluster* cluster) {
    if (step_clusters == nullptr || cluster == nullptr) return;
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* held = step_clusters->next(c); held != nullptr; held = step_clusters->next(c))
        if (held == cluster) {
            step_clusters->delete_next(c);
            return;
        }
}

void WmStep::removeStepCluster(const string& name) {
    if (step_clusters == nullptr) return;
    StepClusterSet::cursor_t c = nullptr;
    if (stepCluster(name, c) != nullptr) step_clusters->delete_next(c);
}

void WmStep::removeStepClusters(std::vector<QvMCluster*>& clusters) {
    if (step_clusters == nullptr) return;
    for (QvMCluster* c : clusters) removeStepCluster(c);
}

void WmStep::removeStepClusters(std::vector<string>& names) {
    if (step_clusters == nullptr) return;
    for (const string& n : names) removeStepCluster(n);
}

void WmStep::removeAllStepClusters() {
    if (step_clusters != nullptr) step_clusters->clearList();
}

// Clusters to drop are gathered first and removed after the walk, because a removal during it
// would take away the entry its cursor stands at. With south lacking a job map and east having
// one, dropped holds south and the set ends as east alone.
void WmStep::prepareStepClusters() {
    if (step_clusters == nullptr) return;
    std::vector<QvMCluster*> dropped;
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* cl = firstStepCluster(c); cl != nullptr; cl = nextStepCluster(c)) {
        WmClusterAttribute* attribute = clusterAttribute(c);
        if (attribute == nullptr || !attribute->hasJobMap()) dropped.push_back(cl);
    }
    removeStepClusters(dropped);
}

void WmStep::markClusterStates(Step::state_code s) {
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* cl = firstStepCluster(c); cl != nullptr; cl = nextStepCluster(c))
        if (WmClusterAttribute* attribute = clusterAttribute(c)) attribute->state(s);
}

// The value returned is that of the decoding; pruning does not change it.
int WmStep::decode(QV_Specification id, QvStream& stream) {
    if (id != QV_VarStepClusters) return Step::decode(id, stream);
    Element* set = getStepClusters();
    int ok = Element::route_decode(stream, set);
    if (stream.routeFlag() == JOB_STORE_ROUTE_WORD) prepareStepClusters();
    return ok;
}
