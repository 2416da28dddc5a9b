/*
 * Asks the start daemon on a host for an sshd through one queued transaction, and returns the port
 * or negative code left in a local variable.
 */
#include "SpawnSshd.h"

#include "api/ApiProcess.h"
#include "api/SpawnSSHDOutboundTransaction.h"
#include "fwork/Machine.h"
#include "util/QvError.h"

int spawn_sshd(const char* host, const char* step_id) {
    ApiProcess* process = nullptr;
    try {
        // Made before the arguments are checked, so -5 takes precedence over -1 and -3.
        process = ApiProcess::create(1);
    } catch (QvError* e) {
        delete e;
        return -5;
    }
    if (step_id == nullptr || *step_id == '\0') return -1;
    if (host == nullptr) return -3;
    Machine* machine = Machine::get_machine(host);
    if (machine == nullptr) return -2;
    // Stays -2 if the transaction stores no answer.
    int port = -2;
    SpawnSSHDOutboundTransaction* t = new SpawnSSHDOutboundTransaction(step_id, &port);
    // The queue delivers in this thread: `port` holds the answer once
    // queueing returns.
    Machine::queueTransaction(machine, "start daemon", process->startdStreamPort(), t, SockStream, 0);
    return port;
}
