// An outside scheduler's start of an idle step (217), through the
// resource-manager API: the start parameters as one element, answered with
// one int: -5 the daemon is fenced, -2 the step is not held, -3 it is not
// idle, -1 the sender may not start steps or the assignment does not fit
// the step (the step stays idle and unchanged), otherwise the result of
// WmDaemon::initiateStepStart. Parameters that cannot be read or do not fit
// together are not answered. Only an administrator or a daemon may start a
// step: the start order carries the job with its owner's credential to the
// machines named. The test is in the body so that a refusal is answered.
#ifndef QV_SCHEDD_RM_START_JOB_STEP_INBOUND_TRANSACTION_H
#define QV_SCHEDD_RM_START_JOB_STEP_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class RmStartJobStepParms;
class WmStep;

class RmStartJobStepInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;

    // 1 when the whole assignment fits `step`: every machine one of the
    // cluster's, and the tasks and their ids inside the step's nodes. Logs
    // the first misfit. Changes nothing; the caller holds the step lock.
    static int checkAssignment(WmStep* step, const RmStartJobStepParms& parms);
    // Builds the step's nodes, machines, tasks, processor and network
    // usages from a checked assignment; 1 when it did, 0 when it could not
    // (the step left as it was).
    static int assign_resources(WmStep* step, RmStartJobStepParms* parms);

private:
    // The answer; `started` true once initiateStepStart was called.
    int start(RmStartJobStepParms& parms, bool& started);
};

#endif
