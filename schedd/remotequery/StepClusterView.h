// What a scale-across step tells another cluster's central manager about
// that cluster (RemoteSendAllJobsCmd, 181): the machines its cluster
// attribute assigns there and the attribute's job and credential maps.
// The step's clusters answer through the lookup installed here; with none
// installed no step names a cluster.
#ifndef QV_SCHEDD_STEP_CLUSTER_VIEW_H
#define QV_SCHEDD_STEP_CLUSTER_VIEW_H

#include <functional>
#include <vector>

#include "util/String.h"

class WmStep;
struct datum;

struct StepClusterView {
    std::vector<string> machines;
    // Null when the attribute has no such map; owned by the attribute.
    datum* job_map = nullptr;
    datum* cred_map = nullptr;
};

// Fills `view` for the cluster `name` of `step`, whose read lock the
// caller holds; false when the step has no entry for it or no attribute.
typedef std::function<bool(WmStep& step, const string& name, StepClusterView& view)> StepClusterLookup;

void setStepClusterLookup(StepClusterLookup lookup);
bool lookupStepCluster(WmStep& step, const string& name, StepClusterView& view);

#endif
