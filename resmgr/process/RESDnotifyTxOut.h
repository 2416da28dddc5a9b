// The resource manager's notice to the master of its own machine that it is
// up (code 193): an empty body, the record ended and flushed, no answer
// read. The master spreads the news to the cluster. Retried until it is
// delivered; runs without the global control lock.
#ifndef QV_RESMGR_RESD_NOTIFY_TX_OUT_H
#define QV_RESMGR_RESD_NOTIFY_TX_OUT_H

#include "fwork/OutboundTransAction.h"

class RESDnotifyTxOut : public OutboundTransAction {
public:
    RESDnotifyTxOut();
    void set_thread_control() override;
    void do_command() override;
};

#endif
