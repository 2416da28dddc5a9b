// The vacate order (56) to the start daemon of one of a step's machines:
// the step id, then one int back, -1 when that start daemon does not have
// the step (the machine is then marked vacated and the step rejected
// there). Tried four times at most; the machine is then forced idle. A
// cancelled one marks the step vacated on that machine.
#ifndef QV_SCHEDD_STARTD_VACATE_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_STARTD_VACATE_OUTBOUND_TRANSACTION_H

#include "OutboundStepTransAction.h"

class WmDaemon;

class StartdVacateOutboundTransaction : public OutboundStepTransAction {
public:
    // `index`: the machine's position in the step's machine list.
    StartdVacateOutboundTransaction(ScheddStep* ss, int index, WmDaemon& daemon);

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;
    void cancel_requeue() override;

private:
    int index;
    WmDaemon& daemon;
};

#endif
