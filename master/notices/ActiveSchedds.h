// The active job-queue daemon hosts a master hands out while it holds the
// resource manager role (or has just taken over the central manager's): it
// asks the resource manager (14) on its timer, at first every 5 seconds and
// then less and less often, and answers 15 with the public hosts, each
// answer starting one host further.
#ifndef QV_MASTER_NOTICES_ACTIVE_SCHEDDS_H
#define QV_MASTER_NOTICES_ACTIVE_SCHEDDS_H

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"

// The request; a failed one is dropped, the timer sends the next.
class GetActiveScheddsOutboundTransaction : public OutboundTransAction {
public:
    GetActiveScheddsOutboundTransaction();
    void do_command() override;
    ReInitRC_t reInit(int) override { return DEQUEUE; }
};

// Any user may ask: one array of host names is the answer.
class GetScheddListInboundTransaction : public InboundTransAction {
public:
    GetScheddListInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
};

// The interval after one of `ms`: twice as long, at most ten minutes.
int nextScheddHostInterval(int ms);

class CommandTable;
void registerScheddListCommand(CommandTable& table);

#endif
