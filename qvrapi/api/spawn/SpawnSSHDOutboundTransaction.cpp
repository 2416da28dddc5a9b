/*
 * Asks a start daemon, over a stream connection, for the port that serves a step, using the step
 * request shared with the task spawn.
 */
#include "api/SpawnSSHDOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "StepRequest.h"
#include "fwork/QvStream.h"

SpawnSSHDOutboundTransaction::SpawnSSHDOutboundTransaction(const char* step, int* port_out)
    : OutboundTransAction(SpawnSSHDCmd, SockStream), step_id(step ? step : ""), port(port_out) {
    origin = QV_XactAPI;
    destination = QV_XactStartd;
}

void SpawnSSHDOutboundTransaction::do_command() {
    int answer = 0;
    status = askForStep(*stream, step_id, answer);
    // The caller's variable is written only after a complete exchange, so a failed one leaves its
    // old value.
    if (status && port != nullptr) *port = answer;
}
