// Every migrate order (238) this daemon sends: to the central manager, to a
// start daemon or to the master. It holds a step reference, so that an
// order given up after its retries can settle the step: a start order
// through handleMigrateStartOrderFailure, an abort through
// handleMigrateAbortOrderFailure, and a resume by vacating the step, each
// with the machine of the queue that held it and its destination kind.
#ifndef QV_SCHEDD_SCHEDD_MIGRATE_ORDER_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_SCHEDD_MIGRATE_ORDER_OUTBOUND_TRANSACTION_H

#include "job/MigrateOutboundTransactions.h"
#include "job/MigrateParms.h"

class ScheddStep;
class WmStep;

// The retry limit of the migrate orders and updates this daemon sends.
const int MIGRATE_RETRY_LIMIT = 3;

class ScheddMigrateOrderOutboundTransaction : public MigrateOrderOutboundTransaction {
public:
    // Takes a reference on `parms` and one on `ss`, and gives the
    // parameters the command 238 and their stamp.
    ScheddMigrateOrderOutboundTransaction(MigrateParms* parms, ScheddStep* ss, QV_RouteDaemon dest);
    ~ScheddMigrateOrderOutboundTransaction() override;

    // RETRY up to the limit; past it the step's failure handling by migrate
    // type under the step lock, then DEQUEUE.
    ReInitRC_t reInit(int attempts) override;

    // A new order of `type` for `step` built by this daemon: the step id,
    // the checkpoint/restart-product job id and the job's credential
    // (referenced). The caller holds one reference.
    static MigrateParms* newOrder(WmStep* step, MigrateParms::migrate_type type);

    ScheddStep* scheddStep() const { return schedd_step; }

private:
    ScheddStep* schedd_step;  // one step reference held
    WmStep* wm_step;
};

#endif
