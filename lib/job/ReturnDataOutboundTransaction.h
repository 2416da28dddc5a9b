// A command's result to the process that waits for it (code 136, from a
// job-queue daemon to an API process, on that process's "API" port): the
// ReturnData object, then the process's one-int answer (1 read, 0 not).
// Three failed attempts are retried; the fourth gives the result up with
// one log line. Holds one reference on the result.
#ifndef QV_JOB_RETURN_DATA_OUTBOUND_TRANSACTION_H
#define QV_JOB_RETURN_DATA_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class ReturnData;

class ReturnDataOutboundTransaction : public OutboundTransAction {
public:
    enum { RETRIES = 3 };
    explicit ReturnDataOutboundTransaction(ReturnData* data);
    ~ReturnDataOutboundTransaction() override;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

    // The answer of the last attempt that read one; -1 before.
    int answer() const { return reply; }

    // One attempt of `t` carrying `data`: the object, then the answer into
    // `reply`. 1, or 0 when the attempt failed. Shared by every sender of
    // code 136, to a process or to a job-queue daemon.
    static int exchange(OutboundTransAction& t, QvStream& stream, ReturnData& data, int& reply);

private:
    ReturnData* data;
    int retry_count = 0;
    int reply = -1;
};

#endif
