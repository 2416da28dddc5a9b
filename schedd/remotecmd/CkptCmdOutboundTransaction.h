// A checkpoint order that came from another cluster (CkptOrderCmd, 94),
// from this cluster's inbound daemon to the job-queue daemon that owns the
// step. A command that does not wait (NO_WAIT) is told the order went; one
// that waits hears from the checkpoint's own reports. One attempt and three
// retries. Holds one reference on the parameters.
#ifndef QV_SCHEDD_CKPT_CMD_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_CKPT_CMD_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class CkptParms;

class CkptCmdOutboundTransaction : public OutboundTransAction {
public:
    // Stamps `parms` for 94 (stampRemoteParms).
    explicit CkptCmdOutboundTransaction(CkptParms* parms);
    ~CkptCmdOutboundTransaction() override;
    CkptCmdOutboundTransaction(const CkptCmdOutboundTransaction&) = delete;
    CkptCmdOutboundTransaction& operator=(const CkptCmdOutboundTransaction&) = delete;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    CkptParms* ckpt_parms;
    int retry_count = 0;
    int retry_max = 3;
    int transaction_return_code = 0;
};

#endif
