// An outside scheduler's order to start an idle step: the step id, an int
// flag the daemon copies into the step, and the resource assignment. A
// CmdParms (CMD_FROM_USER) living by its count; the order that decodes it
// owns it and frees it at the end.
//
// On the wire the assignment is flattened into parallel vectors, in machine
// order and, inside a machine, task order:
//   machine_names, task_counts, task_listed (1 when the machine has a task
//   list): one entry per machine;
//   task_ids, cpu_counts: one entry per listed task;
//   cpus: the processor numbers of every listed task, one after the other;
//   network_ids: two words per usage (high, low 32 bits);
//   network_values: NETWORK_VALUES ints per usage (instances, window count,
//   adapter memory, mode, type, collective groups, immediate send buffers,
//   endpoints); network_protocols: one per usage.
// verify_content checks that the vectors fit together and rebuilds the
// plain structure from them; setResource flattens one.
#ifndef QV_JOB_RM_START_JOB_STEP_PARMS_H
#define QV_JOB_RM_START_JOB_STEP_PARMS_H

#include "job/CmdParms.h"
#include "job/QvrStepResource.h"

class RmStartJobStepParms : public CmdParms {
public:
    enum { NETWORK_VALUES = 8 };

    RmStartJobStepParms() : CmdParms(CMD_FROM_USER), flag(0), resource(nullptr) {}
    ~RmStartJobStepParms() override { freeResource(); }

    int sub_type() const override { return QV_RmStartJobStepParmsType; }

    // 1 when the flattened vectors describe one assignment (counts not
    // negative, every count matching its list, processor numbers below
    // QvCpuSetCoding::MAX_CPUS, a known mode and type); then resource()
    // holds it, rebuilt from them. 0 otherwise, with no resource.
    int verify_content() override;

    // Flattens `r` (copied; the caller keeps it) into the coded vectors.
    void setResource(const qvr_job_step_resouce& r);
    // The assignment verify_content built; null before or after a failure.
    const qvr_job_step_resouce* stepResource() const { return resource; }
    // Frees the built assignment (the vectors stay).
    void freeResource();

#define QV_FIELDS_FILE "sdo/fields/RmStartJobStepParmsFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    int buildResource();

    qvr_job_step_resouce* resource;
};

#endif
