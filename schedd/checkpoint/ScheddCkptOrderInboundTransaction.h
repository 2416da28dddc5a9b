// A checkpoint order (94) from a user, an administrator, a start daemon
// that flushes its machine, or the job-queue daemon that relays an order of
// another cluster. A command type other than "from a user", and remote
// command parameters, are honoured only on a daemon's credential; any
// other order is a user's, checked against the connection's verified user.
// An accepted order marks the step and goes on to the start daemon of its
// first machine on a thread of its own; a refusal reaches a waiting
// requester. Nothing is answered on the connection.
#ifndef QV_SCHEDD_SCHEDD_CKPT_ORDER_INBOUND_TRANSACTION_H
#define QV_SCHEDD_SCHEDD_CKPT_ORDER_INBOUND_TRANSACTION_H

#include "job/CkptInboundTransactions.h"
#include "util/String.h"

class ScheddCkptParms;
class ScheddStep;

class ScheddCkptOrderInboundTransaction : public CkptOrderInboundTransaction {
public:
    using CkptOrderInboundTransaction::CkptOrderInboundTransaction;
    void do_command() override;

protected:
    string stepOwner(Step* step) override;

private:
    // What the checks of an order on a found, locked step came to.
    enum Outcome { REFUSED, BUSY, ACCEPTED };
    // The checks and the marks of an order; `error` gets the text for the
    // requester, `marked` whether this order set the step's marks.
    Outcome checkOrder(ScheddStep* ss, ScheddCkptParms* parms, string& error, bool& marked);
};

#endif
