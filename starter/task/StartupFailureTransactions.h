// A child's start-up failure report (StarterFailureCmd, 87): the child sends
// its pid and the failure's text over the step's child socket and waits for
// the int 1; the starter hands the report to its job manager.
#ifndef QV_STARTER_STARTUP_FAILURE_TRANSACTIONS_H
#define QV_STARTER_STARTUP_FAILURE_TRANSACTIONS_H

#include "StarterInboundTransactions.h"
#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class JobMgr;

// The child's end. Delivered in the child's own thread; at most three
// attempts, then it is dropped.
class StartupFailureOutboundTransaction : public OutboundTransAction {
public:
    StartupFailureOutboundTransaction(const string& message, JobMgr* mgr);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

    int _attempts = 3;
    string msg;
    JobMgr* job_mgr;
};

// The starter's end: a user entry, served only for the step's owner, root
// or the administrator.
class StartupFailureInboundTransaction : public StarterInboundTransaction {
public:
    StartupFailureInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_OWNER) {}
    // A refused report also ends its connection, so that the child waiting
    // for the answer sees the end instead of waiting for ever.
    void do_command() override;

protected:
    void serve() override;

private:
    bool served = false;
};

#endif
