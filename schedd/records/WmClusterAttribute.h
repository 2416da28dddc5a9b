// What one cluster of a scale-across step holds for the step in the
// job-queue daemon: the framework's attribute (the machines the cluster
// gave, each with its Status) and the step's state and dispatch time in
// that cluster. The job and credential maps the cluster returns, and the
// coding of these members, come with the distribution of scale-across
// steps; until then no cluster holds a job map, so none counts as one the
// step was distributed to. The step's cluster set holds one reference; the
// step's lock guards the members.
#ifndef QV_SCHEDD_WM_CLUSTER_ATTRIBUTE_H
#define QV_SCHEDD_WM_CLUSTER_ATTRIBUTE_H

#include <ctime>

#include "job/QvClusterAttribute.h"
#include "job/Step.h"

class WmClusterAttribute : public QvClusterAttribute {
public:
    WmClusterAttribute() {}  // state 0, dispatch time 0; no reference taken
    static WmClusterAttribute* createNew() { return new WmClusterAttribute(); }

    Step::state_code state() const { return _state; }
    void state(Step::state_code s) { _state = s; }
    time_t dispatchTime() const { return dispatch_time; }
    void dispatchTime(time_t t) { dispatch_time = t; }
    // A job map marks a cluster the step was distributed to; none yet.
    bool hasJobMap() const { return false; }

private:
    Step::state_code _state = Step::STATE_IDLE;
    time_t dispatch_time = 0;
};

#endif
