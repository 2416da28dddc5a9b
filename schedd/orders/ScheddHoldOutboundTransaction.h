// A hold or release request to the central manager (code 40): the hold
// parameters, the end of the record, then one int back. Five failed
// attempts are retried; the sixth gives the request up.
#ifndef QV_SCHEDD_SCHEDD_HOLD_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_SCHEDD_HOLD_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class QvHoldParms;

class ScheddHoldOutboundTransaction : public OutboundTransAction {
public:
    // Holds a reference on `parms` until destroyed.
    explicit ScheddHoldOutboundTransaction(QvHoldParms* parms);
    ~ScheddHoldOutboundTransaction() override;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    // The first step the parameters name (empty: none), for the logs.
    string firstStep() const;

    QvHoldParms* hldparms;
    int retry_count = 0;
    int retry_max = 5;
};

#endif
