// What one cluster of a scale-across step holds for the step in the
// job-queue daemon: the framework's attribute (the machines the cluster
// gave, each with its Status), the step's state and dispatch time in that
// cluster, and the job and credential maps the cluster returned when the
// step was distributed to it. The step's cluster set holds one reference;
// the step's lock guards the members. The attribute holds one reference on
// its cluster (mCluster) and owns both maps.
#ifndef QV_SCHEDD_WM_CLUSTER_ATTRIBUTE_H
#define QV_SCHEDD_WM_CLUSTER_ATTRIBUTE_H

#include <ctime>

#include "fwork/NetStream.h"
#include "job/QvClusterAttribute.h"
#include "job/Step.h"

class QvMCluster;
class QvMachine;

class WmClusterAttribute : public QvClusterAttribute {
public:
    WmClusterAttribute() {}  // state 0, dispatch time 0, no cluster, no maps
    // Frees both maps and releases the cluster.
    ~WmClusterAttribute() override;
    // The allocator of type 76 in the daemon (and of the step's cluster set).
    static WmClusterAttribute* createNew() { return new WmClusterAttribute(); }

    Step::state_code state() const { return _state; }
    void state(Step::state_code s) { _state = s; }
    time_t dispatchTime() const { return dispatch_time; }
    void dispatchTime(time_t t) { dispatch_time = t; }
    QvMCluster* mCluster() const { return mcluster; }
    // Holds `cluster` (a reference) and releases the one held before.
    void mCluster(QvMCluster* cluster);

    // A job map marks a cluster the step was distributed to.
    bool hasJobMap() const { return cluster_job_map != nullptr; }
    const datum* jobMap() const { return cluster_job_map; }
    const datum* credMap() const { return cluster_cred_map; }
    // Copies of `bytes` replace the maps held before.
    void jobMap(const char* bytes, int size) { replaceMap(cluster_job_map, bytes, size); }
    void credMap(const char* bytes, int size) { replaceMap(cluster_cred_map, bytes, size); }

    // The job store (0x26000000) gets the state, the machines, the dispatch
    // time and the maps that are set; a job query reply (0x2100001f) the
    // machines only; every other stream nothing.
    int encode(QvStream& stream) override;
    // 41503 and 41504 are read straight into the maps; the rest as the
    // base reads it.
    int decode(QV_Specification id, QvStream& stream) override;
    Element* fetch(QV_Specification id) override;
    Element* fetch(const char* name) override { return QvClusterAttribute::fetch(name); }
    // Stores 41501 and 41505; the element is always consumed, the result 1.
    int insert(QV_Specification id, Element* value) override;

    // Puts `machine` first in the machine set, its Status kept: false when
    // the set does not hold it (nothing changes).
    bool moveMachineToFront(QvMachine* machine);

private:
    static void replaceMap(datum*& map, const char* bytes, int size);
    static void freeMap(datum*& map, const char* trace);
    int routeMap(QvStream& stream, int id, datum* map);

    QvMCluster* mcluster = nullptr;
    Step::state_code _state = Step::STATE_IDLE;
    time_t dispatch_time = 0;
    datum* cluster_job_map = nullptr;   // owned
    datum* cluster_cred_map = nullptr;  // owned
};

#endif
