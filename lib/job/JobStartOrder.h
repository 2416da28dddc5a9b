// The order that starts a step on its machines, carried by a hierarchical
// communique: the job (one reference held) or, for machines of version 220
// and above, the job encoded once into a buffer; the step id, the machine
// that failed, and the oldest version of the step's machines. A daemon
// installs its subclass through the allocator slot.
#ifndef QV_JOB_JOB_START_ORDER_H
#define QV_JOB_JOB_START_ORDER_H

#include "job/HierarchicalData.h"
#include "job/Job.h"
#include "sdo/ClassFactory.h"

typedef Job JobStartOrderJob;

class JobStartOrder : public HierarchicalData, public QvAllocatorSlot<JobStartOrder, int> {
public:
    explicit JobStartOrder(int target_is_master = 0) : oldest_qv_version(0), target_is_master(target_is_master) {}

    int sub_type() const override { return QV_JobStartOrderType; }
    const char* type_name() const override { return "JobStartOrder"; }
    int get_oldest_qv_version() override { return oldest_qv_version; }
    // Wakes the thread that waits for the delivery; status stays as it is.
    void deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) override;

    JobStartOrderJob* job() const { return job_ref.get(); }
    // Takes a reference on `j` and releases the one held before.
    void setJob(JobStartOrderJob* j) { job_ref.reset(j); }
    // The job as a peer's bytes (a memory record stream's record).
    const string& jobBuffer() const { return job_buffer; }
    void setJobBuffer(const char* bytes, int length) { job_buffer = string(bytes, length); }
    int targetIsMaster() const { return target_is_master; }
    // A scale-across step's maps for the machines of one cluster (111004,
    // 111005): opaque bytes, read straight off the stream; empty when none came.
    const string& jobMap() const { return job_map; }
    const string& credMap() const { return cred_map; }
    int decode(QV_Specification id, QvStream& stream) override;

#define QV_SPEC(name, id)
#define QV_FIELD QV_FIELD_STORAGE
#include "sdo/fields/JobStartOrderFields.h"
#undef QV_SPEC
#undef QV_FIELD
    int target_is_master;
    string job_map;
    string cred_map;
    QV_FIELD_TABLE_DECLARATION
};

#endif
