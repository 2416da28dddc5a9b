// The base of what carries a remote command's parameters on: the record,
// stamped with the transaction's code and its verification data refilled,
// in that order. The transaction holds one reference on the record and
// releases it when it is destroyed.
#ifndef QV_SCHEDD_REMOTE_PARMS_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_REMOTE_PARMS_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class CmdParms;

// Stamps `parms` for code `code`: its command code, then its verification
// data (enCryptData).
void stampRemoteParms(int code, CmdParms* parms);

class RemoteParmsOutboundTransaction : public OutboundTransAction {
public:
    RemoteParmsOutboundTransaction(int code, SocketType type, CmdParms* parms);
    ~RemoteParmsOutboundTransaction() override;
    RemoteParmsOutboundTransaction(const RemoteParmsOutboundTransaction&) = delete;
    RemoteParmsOutboundTransaction& operator=(const RemoteParmsOutboundTransaction&) = delete;

protected:
    CmdParms* cmdparms;
};

#endif
