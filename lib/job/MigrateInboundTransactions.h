// The received migrate order (238) and migrate update (239): the bases
// that decode their routed object, which the receiving daemon derives
// from. Built by their command drivers; the connection's thread alone uses
// them.
#ifndef QV_JOB_MIGRATE_INBOUND_TRANSACTIONS_H
#define QV_JOB_MIGRATE_INBOUND_TRANSACTIONS_H

#include "fwork/QvUserCommand.h"

class MigrateParms;
class MigrateUpdateData;

class MigrateOrderInboundTransaction : public QvUserCommand {
public:
    using QvUserCommand::QvUserCommand;

    // Reads the order into `parms` and skips to the next record; the
    // command host is the sending machine's name, never a value of the
    // body. 0 on success.
    int receiveData(MigrateParms* parms);
};

class MigrateUpdateInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;

    // Reads the update into `update` and skips to the next record (no
    // sender waits for an answer); the sending machine is the
    // connection's. 0 on success.
    int receiveData(MigrateUpdateData* update);
};

#endif
