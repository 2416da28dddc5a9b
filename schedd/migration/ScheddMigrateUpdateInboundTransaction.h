// The migrate update (239) from a start daemon, the master or the central
// manager: applied to its step when its verified sender may send it, never
// answered. Only daemons send it (its table entry).
#ifndef QV_SCHEDD_MIGRATE_UPDATE_INBOUND_TRANSACTION_H
#define QV_SCHEDD_MIGRATE_UPDATE_INBOUND_TRANSACTION_H

#include "job/MigrateInboundTransactions.h"

class ScheddMigrateUpdateInboundTransaction : public MigrateUpdateInboundTransaction {
public:
    using MigrateUpdateInboundTransaction::MigrateUpdateInboundTransaction;
    void do_command() override;
};

#endif
