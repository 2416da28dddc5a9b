// The request for the job owner's credential (81) to the job-queue daemon
// that holds the job: the step id, answered by one Credential. The answer
// replaces the job's credential only when it names the job's own user
// (name and uid): the starter cannot tell who listens on the daemon's port,
// and a credential of another user would have the step run as that user.
// A final failure leaves Starter::cmd_status at RC_FAIL.
#ifndef QV_STARTER_FETCH_GET_CREDENTIALS_OUTBOUND_TRANSACTION_H
#define QV_STARTER_FETCH_GET_CREDENTIALS_OUTBOUND_TRANSACTION_H

#include "StarterOutboundTransaction.h"

class Credential;
class JobMgr;

class GetCredentialsOutboundTransaction : public StarterOutboundTransaction {
public:
    // `credential` (the job's) stays the caller's and must outlive the
    // transaction.
    GetCredentialsOutboundTransaction(JobMgr* mgr, Credential& credential, const string& step_id);
    void do_command() override;

    JobMgr* job_mgr;
    Credential& _credential;
    string _step_id;
};

#endif
