// Code 102 (HierarchicalFailureCmd): a node's failure report about a
// delivery this process sent, for a node that could not answer its parent.
// It counts only while the delivery still waits, from a machine among its
// destinations and about its destinations
// (HierarchicalCommunique::failureReport); anything else is logged and
// dropped. Acknowledged with 1 once read, counted or not. Daemons only (the
// default sender class).
#ifndef QV_FWORK_HIERARCHICAL_FAILURE_IN_H
#define QV_FWORK_HIERARCHICAL_FAILURE_IN_H

#include "fwork/InboundTransAction.h"

class HierarchicalFailureIn : public InboundTransAction {
public:
    HierarchicalFailureIn(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
};

#endif
