// The job-queue daemon's reset to the resource manager (code 22): an empty
// record answered with one int, the first key of the job-key range this
// daemon may hand out. Retried until a reply is read; a reply that cannot
// be read leaves the keys unset.
#ifndef QV_SCHEDD_RESET_RES_MGR_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_RESET_RES_MGR_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class JobKeys;

class ResetResMgrOutboundTransaction : public OutboundTransAction {
public:
    // `keys` is the daemon's; not owned.
    explicit ResetResMgrOutboundTransaction(JobKeys* keys);
    void do_command() override;

private:
    JobKeys* keys;
};

#endif
