// A reservation request forwarded to the central manager (code 123): the
// completed request in one record, the central manager's return code in
// its own. Sent at most three times. The event and the request belong to
// the requesting thread, which waits on the event until this transaction
// is destroyed: the destructor posts the code held (-8 when none came) on
// every path, answered, given up or never queued.
#ifndef QV_SCHEDD_MAKE_RESERVATION_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_MAKE_RESERVATION_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class Event;
class QvMakeReservationParms;

class MakeReservationOutboundTransaction : public OutboundTransAction {
public:
    MakeReservationOutboundTransaction(Event& event, QvMakeReservationParms* request);
    ~MakeReservationOutboundTransaction() override;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

    int retry_count = 0;
    int retry_max = 2;
    int return_code = -8;

private:
    Event& return_code_from_CM;
    QvMakeReservationParms* reservation_request;
};

#endif
