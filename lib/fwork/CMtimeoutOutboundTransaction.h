// A daemon's report to the master of its own machine that its central
// manager has stopped answering (66): the central manager's host name as
// one string, then the end of the record; no answer is read.
#ifndef QV_FWORK_CM_TIMEOUT_OUTBOUND_TRANSACTION_H
#define QV_FWORK_CM_TIMEOUT_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class CMtimeoutOutboundTransaction : public OutboundTransAction {
public:
    explicit CMtimeoutOutboundTransaction(const string& central_manager);
    void do_command() override;

private:
    string central_manager;
};

#endif
