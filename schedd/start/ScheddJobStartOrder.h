// The job-queue daemon's start order: the framework's JobStartOrder filled
// from one step being started, carried by a hierarchical communique to the
// step's machines. It holds a reference on its step for its whole life.
// The allocator is installed by the daemon, so an order it decodes (in a
// failure report) is one of these.
#ifndef QV_SCHEDD_SCHEDD_JOB_START_ORDER_H
#define QV_SCHEDD_SCHEDD_JOB_START_ORDER_H

#include "job/JobStartOrder.h"
#include "util/String.h"

class WmStep;

class ScheddJobStartOrder : public JobStartOrder {
public:
    // Fills the order from `step` (held locked by the caller): the job
    // object for machines of version 219 and below, else the job buffer
    // holding only this step.
    ScheddJobStartOrder(WmStep* step, int target_is_master);
    explicit ScheddJobStartOrder(int target_is_master = 0) : JobStartOrder(target_is_master) {}
    ~ScheddJobStartOrder() override;
    static ScheddJobStartOrder* allocScheddJobStartOrder(int target_is_master) {
        return new ScheddJobStartOrder(target_is_master);
    }

    // The base order; for a scale-across step, the job and credential maps
    // of the cluster named by cluster_name (111004, 111005), read under the
    // step's shared lock.
    int encode(QvStream& stream) override;
    void reportFailure() override;
    void reportSuccess() override;

    WmStep* step = nullptr;  // one reference held, or null
    string cluster_name;

private:
    void buildJobBuffer();
};

#endif
