// The central manager's report that machines of a step failed (2): the
// step id and the failed machines' names, each as an element. The listed
// machines' parts of the step are marked down and the step is stored with
// its pending machine-failure mark before the acknowledgement, so that a
// crash after the central manager took the answer is replayed at start-up;
// after a good acknowledgement the state machine takes the change, after
// a failed one the change is undone. From the current central manager
// only (the scale-across main cluster's other senders come with the
// multicluster work).
#ifndef QV_SCHEDD_MACHINE_FAILURE_INBOUND_TRANSACTION_H
#define QV_SCHEDD_MACHINE_FAILURE_INBOUND_TRANSACTION_H

#include "fwork/InboundCmTransAction.h"
#include "fwork/Vector.h"
#include "util/String.h"

class QvMachine;
class ScheddStep;
class Status;
class WmStep;

class MachineFailureInboundTransaction : public InboundCmTransAction {
public:
    MachineFailureInboundTransaction(QvStream& stream, Machine* machine)
        : InboundCmTransAction(stream, machine), changed_status(0, 5) {}
    void do_command() override;

private:
    // With the step lock: 1 when listed parts were marked down (the step
    // stored with the mark), -1 at the first listed machine not allocated
    // to the step (nothing changed), -2 when no part needed the change.
    int updateStatusObjects();
    // After a failed acknowledgement: the parts back to their states, their
    // messages cleared, the step stored again.
    void undoStatusChange();
    // Reads the element holding the step id, then the one holding the
    // names; false (logged) on either.
    bool readBody();

    string sid;
    ScheddStep* ss = nullptr;  // referenced from the lookup to the end
    WmStep* step = nullptr;    // not owned
    QvMachine* first_wm = nullptr;
    Vector<string> failed_machs;
    Vector<Status*> changed_status;  // not owned: the step's statuses
};

#endif
