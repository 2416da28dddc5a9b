// The migration's records sent on, each the routed object then the end of
// the record, no reply read (the receivers answer none):
// MigrateOrderOutboundTransaction (238) to a start daemon, the master or
// the central manager, and MigrateUpdateOutboundTransaction (239) to the
// central manager or the waiting command's port. Retried up to the limit
// given; past it an order's parameters get migrateOrderFailure() once, and
// the transaction is dropped. Each holds one reference on its object.
#ifndef QV_JOB_MIGRATE_OUTBOUND_TRANSACTIONS_H
#define QV_JOB_MIGRATE_OUTBOUND_TRANSACTIONS_H

#include "fwork/OutboundTransAction.h"

class MigrateParms;
class MigrateUpdateData;

class MigrateOrderOutboundTransaction : public OutboundTransAction {
public:
    MigrateOrderOutboundTransaction(MigrateParms* parms, QV_RouteDaemon from, QV_RouteDaemon to, int retry_limit);
    ~MigrateOrderOutboundTransaction() override;
    MigrateOrderOutboundTransaction(const MigrateOrderOutboundTransaction&) = delete;
    MigrateOrderOutboundTransaction& operator=(const MigrateOrderOutboundTransaction&) = delete;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

    MigrateParms* migrateParms() const { return parms; }

protected:
    MigrateParms* parms;
    int retry_count = 0;
    int retry_max;
};

class MigrateUpdateOutboundTransaction : public OutboundTransAction {
public:
    MigrateUpdateOutboundTransaction(MigrateUpdateData* update, QV_RouteDaemon from, QV_RouteDaemon to,
                                     int retry_limit);
    ~MigrateUpdateOutboundTransaction() override;
    MigrateUpdateOutboundTransaction(const MigrateUpdateOutboundTransaction&) = delete;
    MigrateUpdateOutboundTransaction& operator=(const MigrateUpdateOutboundTransaction&) = delete;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    MigrateUpdateData* update;
    int retry_count = 0;
    int retry_max;
};

#endif
