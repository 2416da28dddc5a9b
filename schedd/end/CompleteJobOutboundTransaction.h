// The complete order (89) to the start daemon of one of a step's machines,
// sent when an interactive job is completed: the step id, then one int
// back, 0 when that start daemon does not know the step (the step is then
// removed on that machine). Requeued after a failed attempt; after five
// retries the step is removed on that machine.
#ifndef QV_SCHEDD_COMPLETE_JOB_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_COMPLETE_JOB_OUTBOUND_TRANSACTION_H

#include "OutboundStepTransAction.h"

class WmDaemon;

class CompleteJobOutboundTransaction : public OutboundStepTransAction {
public:
    // `index`: the machine's position in the step's machine list.
    CompleteJobOutboundTransaction(ScheddStep* ss, int index, WmDaemon& daemon);

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    int index;
    WmDaemon& daemon;
};

#endif
