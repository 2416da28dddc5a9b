// The fair-share usage to the central manager (code 153): the table's name
// (entry 108001) and the table, the end of the record, then one int back:
// the central manager's fair-share interval (above 0), 0 when fair share is
// off there, or a failure. The answer is acted on when the transaction
// goes (its destructor), whatever became of it: a positive interval is
// taken over and the daemon's table no longer waits to be sent, 0 turns
// fair share off here. A table that is not the daemon's own is deleted.
#ifndef QV_SCHEDD_SEND_FAIR_SHARE_DATA_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_SEND_FAIR_SHARE_DATA_OUTBOUND_TRANSACTION_H

#include <atomic>

#include "fwork/OutboundTransAction.h"

class FairShareHashtable;

class SendFairShareDataOutboundTransaction : public OutboundTransAction {
public:
    explicit SendFairShareDataOutboundTransaction(FairShareHashtable* table);
    ~SendFairShareDataOutboundTransaction() override;

    void do_command() override;

    // Transactions of this class alive now.
    static std::atomic<int> cur_total_transactions;

private:
    FairShareHashtable* waitToBeSentFairShareHashtable;
    int return_code = -1;
};

#endif
