// The received checkpoint order (94) and checkpoint update (93, 146): the
// bases that decode their routed object, which the receiving daemon
// derives from. Built by their command drivers; the connection's thread
// alone uses them.
#ifndef QV_JOB_CKPT_INBOUND_TRANSACTIONS_H
#define QV_JOB_CKPT_INBOUND_TRANSACTIONS_H

#include "fwork/QvUserCommand.h"

class CkptParms;
class CkptUpdateData;

class CkptOrderInboundTransaction : public QvUserCommand {
public:
    using QvUserCommand::QvUserCommand;

    // Reads the order into `parms` and skips to the next record; the
    // requester host is the sending machine's name, never a value of the
    // body. 0 on success.
    int receiveData(CkptParms* parms);
};

class CkptUpdateInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;

    // Reads the update into `update`. 0 on success; the record is left
    // for the caller, which may answer it.
    int receiveData(CkptUpdateData* update);
};

#endif
