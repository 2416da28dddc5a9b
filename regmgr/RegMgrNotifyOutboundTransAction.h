// The region manager's notice to the master of its own machine that it is
// up (189): an empty body, the record ended, no answer read. The master
// then forwards the region manager notifications to the cluster. Retried
// until delivered; runs without the global control lock.
#ifndef QV_REGMGR_REG_MGR_NOTIFY_OUTBOUND_TRANS_ACTION_H
#define QV_REGMGR_REG_MGR_NOTIFY_OUTBOUND_TRANS_ACTION_H

#include "fwork/OutboundTransAction.h"

class RegMgrNotifyOutboundTransAction : public OutboundTransAction {
public:
    RegMgrNotifyOutboundTransAction();
    void set_thread_control() override;
    void do_command() override;
};

#endif
