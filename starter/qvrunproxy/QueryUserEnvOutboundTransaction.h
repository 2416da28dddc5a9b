// The run proxy's request to a step's starter for the owner's user name and
// the step's environment (242), on the step's Unix socket. The request has
// no body; the answer fills the caller's `envp` (a new null-terminated
// array of new strings) and `uname`. Tried at most retryMax + 1 times.
#ifndef QV_STARTER_QVRUNPROXY_QUERY_USER_ENV_OUTBOUND_TRANSACTION_H
#define QV_STARTER_QVRUNPROXY_QUERY_USER_ENV_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class QueryUserEnvOutboundTransaction : public OutboundTransAction {
public:
    // `envp` and `uname` stay the caller's and must outlive the transaction.
    QueryUserEnvOutboundTransaction(const char**& envp, string& uname);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

    int retryCount = 0;
    int retryMax = 3;
    const char**& envp;
    string& uname;
};

#endif
