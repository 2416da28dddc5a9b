/*
 * Tells a peer which protocol version to remember for a named host. The outbound side writes the
 * name and then the version, and the inbound side must read them in that order before it stores
 * the version in the matching Machine. Each step runs only if the one before it succeeded.
 */
#include "fwork/ProtocolResetCommand.h"

#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

OutProtocolResetCommand::OutProtocolResetCommand(const char* host, int version, QV_RouteDaemon from,
                                                 QV_RouteDaemon to)
    : OutboundTransAction(ProtocolResetCmd, SockStream), host_name(host ? host : ""),
      protocol_version(version) {
    origin = from;
    destination = to;
}

void OutProtocolResetCommand::do_command() {
    stream->encode();
    status = stream->route(host_name);
    if (status) status = stream->route(protocol_version);
    if (status) status = stream->endofrecord(TRUE);
    if (!status)
        dprintfx(D_ALWAYS, "Cannot send the protocol reset of %s (version %d).\n", host_name.c_str(),
                 protocol_version);
}

// Retries end once attempts reaches ATTEMPTS; from then on the command is dropped from the queue.
OutboundTransAction::ReInitRC_t OutProtocolResetCommand::reInit(int attempts) {
    return attempts < ATTEMPTS ? RETRY : DEQUEUE;
}

void InProtocolResetCommand::do_command() {
    stream->decode();
    status = stream->route(host_name);
    if (status) status = stream->route(protocol_version);
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "Cannot receive the protocol reset from %s.\n",
                 machine ? machine->getName().c_str() : "an unknown machine");
        return;
    }
    // Set only after the whole record was consumed; the failure path above returns first.
    body_read = true;
    Machine* host = Machine::find_machine(host_name.c_str(), 1);
    // A host that is not found is no error: status keeps the success of the read.
    if (host == nullptr) return;
    host->setLastKnownVersion(protocol_version);
    host->rel_ref("InProtocolResetCommand");
}
