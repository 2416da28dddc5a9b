/*
 * Supplies the default behaviour of transactions that arrive from a peer, and the acknowledgement
 * that answers them.
 */
#include "fwork/InboundTransAction.h"

#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"

// TransAction::reExecute loads this before it runs an inbound body; a check that returns 0 sends
// the transaction to validateFailure instead of do_command.
std::atomic<InboundTransAction::PeerCheck> InboundTransAction::peerCheck{
    &SecurityCredentials::peerCheck};

InboundTransAction::InboundTransAction(QvStream& stream, Machine* machine)
    : TransAction(), stream(&stream), machine(machine), parameter(nullptr) {}

InboundTransAction::~InboundTransAction() {}

int InboundTransAction::enableRoute(Element*) { return 1; }

int InboundTransAction::remoteVersion() {
    return machine ? machine->getLastKnownVersion() : QV_PROTOCOL_VERSION;
}

int InboundTransAction::routeFlag() { return stream ? stream->routeFlag() : 0; }

int InboundTransAction::commandFilter() { return 0; }

int InboundTransAction::validateFailure() {
    status = 1;
    return 1;
}

int InboundTransAction::send_ack(int ack) { return stream ? send_ack(*stream, ack) : 0; }

// The ack goes out as a record of its own; if coding it fails, the record is not ended.
int InboundTransAction::send_ack(QvStream& stream, int ack) {
    stream.encode();
    int rc = stream.route(ack);
    if (!rc) return rc;
    return stream.endofrecord(TRUE);
}
