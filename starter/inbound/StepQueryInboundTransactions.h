// What the starter answers about its step: the job (31, to a daemon), the
// owner's name and the step's environment (242, the run proxy's request),
// and the supercomputer interface's block requests (151, 188). Each takes
// only this machine; the user entries serve only the step's owner, root or
// the administrator (StarterInboundTransaction's check). Inbound failures
// are only logged: the sender sees a broken or short record.
#ifndef QV_STARTER_INBOUND_STEP_QUERY_INBOUND_TRANSACTIONS_H
#define QV_STARTER_INBOUND_STEP_QUERY_INBOUND_TRANSACTIONS_H

#include "StarterInboundTransactions.h"
#include "util/String.h"

class Step;

// 31: the query's parameters are read and not used; the answer is the full
// job in one record under the starter-to-command route word, then the
// integer element 9.
class QueryJobInboundTransaction : public StarterInboundTransaction {
public:
    QueryJobInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_DAEMON) {}

protected:
    void serve() override;
};

// 242: the job owner's user name, then the step, user and prolog
// environments as one string array, in one record.
class QueryUserEnvInboundTransaction : public StarterInboundTransaction {
public:
    QueryUserEnvInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_OWNER) {}

protected:
    void serve() override;
};

// 151: the step's block id and step id in one record, then the sender's
// acknowledgement (an int, not looked at).
class HxJobInfoInboundTransaction : public StarterInboundTransaction {
public:
    HxJobInfoInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_OWNER) {}

protected:
    void serve() override;
    // The exchange; the step and its block id in `step` and `block` when
    // they are known. 1 once the acknowledgement's record was skipped.
    int exchangeBlock(Step*& step, string& block);
};

// 188: the exchange of 151; once it went through to the acknowledgement,
// the step is rejected because its block failed to boot.
class HxJobErrorInboundTransaction : public HxJobInfoInboundTransaction {
public:
    using HxJobInfoInboundTransaction::HxJobInfoInboundTransaction;

protected:
    void serve() override;
};

#endif
