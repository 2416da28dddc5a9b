// The region manager's keep-alive to the resource manager (208): an empty
// body, the record ended, no answer read. Sent at start-up, on every reread
// and every region manager update interval (SCHEDD_INTERVAL). Retried until
// delivered; runs without the global control lock.
#ifndef QV_REGMGR_REG_MGR_INFO_OUTBOUND_TRANS_ACTION_H
#define QV_REGMGR_REG_MGR_INFO_OUTBOUND_TRANS_ACTION_H

#include "fwork/OutboundTransAction.h"

class RegMgrInfoOutboundTransAction : public OutboundTransAction {
public:
    RegMgrInfoOutboundTransAction();
    void set_thread_control() override;
    void do_command() override;
};

#endif
