/*
 * Both ends of the self-check's ping and reply exchange. An outbound side writes its ints as one
 * record and expects the sequence + 1 back; the inbound side reads the record to its end before it
 * answers. The receiver follows its acknowledgement with a queued reply, while the sender's ledger
 * collects failed attempts, acknowledgements and replies.
 */
#include "SelfCheckTransactions.h"

#include "SelfCheckLedger.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

int CheckPingIn::sender_port = 0;
SelfCheckLedger* CheckReplyIn::ledger = nullptr;

namespace {

// Writes the ints, ends the record and reads the acknowledgement: the
// status of an attempt, 1 only when the peer answered with `expected`.
int exchange(OutboundTransAction& t, QvStream* stream, int first, const int* second,
             int expected, int& ack) {
    stream->encode();
    int a = first;
    int status = stream->route(a);
    // A null second makes a record of one int, as a ping sends; a reply passes its learned version
    // here.
    if (status && second) {
        int b = *second;
        status = stream->route(b);
    }
    if (status) status = stream->endofrecord(TRUE);
    ack = 0;
    if (status) status = t.receive_ack(ack) > 0 ? 1 : 0;
    // Ping 2 succeeds only on 3. An answer of 5 gives status 0 but stays in ack, so the caller can
    // tell a wrong answer from none.
    return status && ack == expected ? 1 : 0;
}

}  // namespace

CheckPing::CheckPing(int n, SelfCheckLedger* l)
    : OutboundTransAction(SELF_CHECK_CODE, SockStream), sequence(n), ledger(l) {}

void CheckPing::do_command() {
    int ack = 0;
    status = exchange(*this, stream, sequence, nullptr, sequence + 1, ack);
    // An answer, right or wrong, is reported; no answer is a failed attempt.
    if (ack != 0) ledger->pingAcknowledged(sequence, ack);
}

OutboundTransAction::ReInitRC_t CheckPing::reInit(int attempts) {
    ledger->attemptFailed(sequence, attempts);
    return RETRY;
}

void CheckPingIn::do_command() {
    stream->decode();
    int n = 0;
    status = stream->route(n);
    if (status) status = stream->skiprecord();
    if (!status) return;
    // The version the sender's header gave, as the framework stored it.
    int learned = remoteVersion();
    status = send_ack(n + 1);
    dprintfx(D_ALWAYS, "qvselfcheck receiver: ping %d from %s (version %d) acknowledged.\n", n,
             machine ? machine->getName().c_str() : "?", learned);
    // With no machine for the peer the reply goes to the local one, which fits because both
    // processes run on this host.
    Machine* sender = machine ? machine : NetProcess::localMachine();
    Machine::queueTransaction(sender, "qvselfcheck", sender_port, new CheckReply(n, learned),
                              SockStream, 0);
}

CheckReply::CheckReply(int n, int version)
    : OutboundTransAction(SELF_CHECK_CODE, SockStream), sequence(n), learned_version(version) {}

void CheckReply::do_command() {
    int ack = 0;
    status = exchange(*this, stream, sequence, &learned_version, sequence + 1, ack);
}

OutboundTransAction::ReInitRC_t CheckReply::reInit(int attempts) {
    dprintfx(D_ALWAYS, "qvselfcheck receiver: reply %d, attempt %d failed; retried.\n", sequence,
             attempts);
    return RETRY;
}

void CheckReplyIn::do_command() {
    stream->decode();
    int n = 0, version = -1;
    status = stream->route(n) && stream->route(version);
    if (status) status = stream->skiprecord();
    if (status) status = send_ack(n + 1);
    // Noted only after the acknowledgement went out: without it the receiver's exchange fails and
    // the same reply is queued for another attempt.
    if (status && ledger) ledger->replyReceived(n, version);
}
