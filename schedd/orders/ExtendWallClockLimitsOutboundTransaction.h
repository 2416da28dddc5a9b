// The wall-clock extension (35) to the start daemon of a step's primary
// machine: the step id, the seconds to add (64 bits), the hard and the
// soft flags, and no answer. Tried until delivered.
#ifndef QV_SCHEDD_EXTEND_WALL_CLOCK_LIMITS_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_EXTEND_WALL_CLOCK_LIMITS_OUTBOUND_TRANSACTION_H

#include "OutboundStepTransAction.h"
#include "util/String.h"

class ExtendWallClockLimitsOutboundTransaction : public OutboundStepTransAction {
public:
    // `primary_node`: the machine the messages name.
    ExtendWallClockLimitsOutboundTransaction(ScheddStep* ss, long long inc_sec, int inc_hard, int inc_soft,
                                             const string& primary_node);

    void do_command() override;

private:
    long long inc_sec;
    int inc_hard;
    int inc_soft;
    string primary_node;
};

#endif
