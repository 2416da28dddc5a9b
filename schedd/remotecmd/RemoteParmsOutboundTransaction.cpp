/*
 * Keeps the record alive while it is carried on: the constructor takes its reference before
 * stamping, the stamp sets cmd before enCryptData runs, and the destructor releases the reference
 * under the same label.
 */
#include "RemoteParmsOutboundTransaction.h"

#include "job/CmdParms.h"

namespace {
const char* const REF_LABEL = "RemoteParmsOutboundTransaction";
}

void stampRemoteParms(int code, CmdParms* parms) {
    parms->cmd = code;
    enCryptData(parms, parms->encryption_data);
}

RemoteParmsOutboundTransaction::RemoteParmsOutboundTransaction(int code, SocketType type, CmdParms* parms)
    : OutboundTransAction(code, type), cmdparms(parms) {
    cmdparms->get_ref(REF_LABEL);
    stampRemoteParms(code, cmdparms);
}

RemoteParmsOutboundTransaction::~RemoteParmsOutboundTransaction() { cmdparms->rel_ref(REF_LABEL); }
