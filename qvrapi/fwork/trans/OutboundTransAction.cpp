/*
 * Sends a command to a peer. executeCommand binds the stream, runs one pass through reExecute and
 * returns the status that do_command left. The queue hooks do nothing here beyond tracking the
 * queue, and reInit says whether to retry.
 */
#include "fwork/OutboundTransAction.h"

#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "thread/Thread.h"

OutboundTransAction::OutboundTransAction(int code, SocketType type)
    : TransAction(), command(code), socket_type(type), stream(nullptr), origin(QV_XactIgnore),
      destination(QV_XactIgnore), queue(nullptr) {}

OutboundTransAction::~OutboundTransAction() {}

int OutboundTransAction::enableRoute(Element*) { return 1; }

int OutboundTransAction::endEmptyRecord() {
    stream->encode();
    return stream->endofrecord(TRUE);
}

int OutboundTransAction::remoteVersion() {
    Thread* thread = Thread::getThread();
    Machine* machine = thread ? thread->remoteMachine() : nullptr;
    return machine ? machine->getLastKnownVersion() : QV_PROTOCOL_VERSION;
}

// Packs both daemons and the command into one word: Schedd to CM with command 34 gives 0x23000022.
int OutboundTransAction::routeFlag() { return routeWord(origin, destination, command); }

int OutboundTransAction::executeCommand(QvStream* s) {
    stream = s;
    // Each attempt starts afresh: a failure of the previous one must not
    // mark this one failed.
    status = 1;
    // reExecute counted this down to 0 on the previous attempt, so it is set again for each one.
    passes_left = 1;
    reExecute();
    return status;
}

void OutboundTransAction::enqueued(MachineQueue* q) { queue = q; }

void OutboundTransAction::dequeued() { queue = nullptr; }

void OutboundTransAction::requeue() {}

void OutboundTransAction::start() {}

void OutboundTransAction::purge() {}

void OutboundTransAction::cancel() {}

OutboundTransAction::ReInitRC_t OutboundTransAction::reInit(int) { return RETRY; }

// Once the ack is read, skiprecord drops the rest of its record, so that the next decode starts at
// a new one.
int OutboundTransAction::receive_ack(int& ack) {
    if (stream == nullptr) return 0;
    stream->decode();
    int rc = stream->route(ack);
    if (rc < 1) return rc;
    return stream->skiprecord();
}
