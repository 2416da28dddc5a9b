// A migrate order (238): an administrator asks to move a running step from
// some of its machines to others. A command type other than "from a user"
// is honoured only on a daemon's credential; any other order is a user's,
// checked against the connection's verified user, who must be an
// administrator (the job's owner is not enough). An accepted order marks
// the step's migration, moves it to STATE_MIGRATE_PENDING and goes on to
// the central manager; a refusal reaches a waiting requester as a
// MIGRATE_END update and leaves the step's migration data as they were.
// Nothing is answered on the connection.
#ifndef QV_SCHEDD_SCHEDD_MIGRATE_ORDER_INBOUND_TRANSACTION_H
#define QV_SCHEDD_SCHEDD_MIGRATE_ORDER_INBOUND_TRANSACTION_H

#include "job/MigrateInboundTransactions.h"
#include "util/String.h"

class ScheddMigrateParms;
class ScheddStep;

class ScheddMigrateOrderInboundTransaction : public MigrateOrderInboundTransaction {
public:
    using MigrateOrderInboundTransaction::MigrateOrderInboundTransaction;
    void do_command() override;

protected:
    string stepOwner(Step* step) override;

private:
    // The checks of an order on a found, locked step: the refusal's text
    // for the requester, empty when the order may go on.
    string checkOrder(ScheddStep* ss, ScheddMigrateParms* parms);
    // The step's migration marked, the step pending and stored, and the
    // order queued to the central manager.
    void acceptOrder(ScheddStep* ss, ScheddMigrateParms* parms);
    // Tells a waiting requester why the order was refused.
    void refuseOrder(ScheddMigrateParms* parms, const string& error);
};

#endif
