// The transactions the two self-check processes exchange. The sender queues
// CheckPing transactions for the receiver; the receiver acknowledges each
// (CheckPingIn) and queues a CheckReply back, which the sender acknowledges
// (CheckReplyIn). Both directions use the ping code; each process's command
// table has its own entry for it. Outbound transactions belong to their
// queue, inbound ones to the command driver (see the framework classes).
#ifndef QV_SELFCHECK_SELF_CHECK_TRANSACTIONS_H
#define QV_SELFCHECK_SELF_CHECK_TRANSACTIONS_H

#include "fwork/AllCommands.h"
#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"

class SelfCheckLedger;

// Sender to receiver: the sequence number (1, 2, ...), acknowledged with
// the sequence + 1. A failed attempt is noted and retried (the check's
// deadline bounds the retries).
class CheckPing : public OutboundTransAction {
public:
    CheckPing(int sequence, SelfCheckLedger* ledger);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    int sequence;
    SelfCheckLedger* ledger;  // the process's; outlives every transaction
};

// At the receiver: reads the sequence, acknowledges it, and queues the
// reply to the sender's port (CheckPingIn::sender_port).
class CheckPingIn : public InboundTransAction {
public:
    CheckPingIn(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;

    // The sender's listening port; set once before the receiver listens.
    static int sender_port;
};

// Receiver to sender: the sequence and the protocol version the receiver
// learned of the sender from its header; acknowledged with the sequence + 1.
class CheckReply : public OutboundTransAction {
public:
    CheckReply(int sequence, int learned_version);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    int sequence;
    int learned_version;
};

// At the sender: reads the reply, acknowledges it and notes it.
class CheckReplyIn : public InboundTransAction {
public:
    CheckReplyIn(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;

    // The sending process's ledger; set once before it listens.
    static SelfCheckLedger* ledger;
};

// The code of both directions.
const int SELF_CHECK_CODE = PingCmd;

#endif
