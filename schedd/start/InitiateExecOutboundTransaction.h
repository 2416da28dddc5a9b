// The release of a parallel or PVM step's master task (64) to the start
// daemon of the step's master machine, once every machine is Ready: the
// step id, then one int back, negative when that start daemon cannot
// start the step (the step is then vacated). Tried until delivered; a
// cancelled one rejects the step.
#ifndef QV_SCHEDD_INITIATE_EXEC_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_INITIATE_EXEC_OUTBOUND_TRANSACTION_H

#include "OutboundStepTransAction.h"

class WmDaemon;

class InitiateExecOutboundTransaction : public OutboundStepTransAction {
public:
    // `index`: the machine's position in the step's machine list.
    InitiateExecOutboundTransaction(ScheddStep* ss, int index, WmDaemon& daemon);

    void do_command() override;
    void cancel_requeue() override;

private:
    int index;
    WmDaemon& daemon;
};

#endif
