// The history request (GetHistoryCmd, 49) of the accounting merge: sends
// the job or the reservation history file to an administrator and empties
// it when the requester acknowledges it. Only a verified administrator
// (QvNetProcess::verify_sec_admin on the stream) is served; anyone else
// gets -3. The file's lock is held from init to complete, so no step is
// appended to a file being sent; the inbound deadline bounds that time.
#ifndef QV_SCHEDD_GET_HISTORY_INBOUND_TRANSACTION_H
#define QV_SCHEDD_GET_HISTORY_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class GetHistoryInboundTransaction : public InboundTransAction {
public:
    GetHistoryInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}

    void do_command() override;
    // A peer the framework's check refuses gets -2, as for no file.
    int validateFailure() override;
};

#endif
