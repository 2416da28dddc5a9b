// The job-queue daemon's reset to the central manager (code 22): an empty
// record, no reply (the central manager answers with its own request for
// all jobs). Retried until delivered.
#ifndef QV_SCHEDD_RESET_CM_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_RESET_CM_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class ResetCMOutboundTransaction : public OutboundTransAction {
public:
    ResetCMOutboundTransaction();
    // Another cluster's central manager is reset with RemoteScheddResetCmd.
    explicit ResetCMOutboundTransaction(int code);
    void do_command() override;
};

#endif
