// The request for an sshd of a step (SpawnSSHDCmd) to the start daemon of
// a host, which passes it to the step's starter: the step id out, one int
// back (the sshd's port, or a negative code), stored in the caller's
// variable. The caller presets the variable (-2, no answer) and must keep
// it alive until the queue has dropped the transaction; in a process whose
// queues deliver in the caller's thread that is when queueing returns.
#ifndef QV_API_SPAWN_SSHD_OUTBOUND_TRANSACTION_H
#define QV_API_SPAWN_SSHD_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class SpawnSSHDOutboundTransaction : public OutboundTransAction {
public:
    SpawnSSHDOutboundTransaction(const char* step_id, int* port);

    void do_command() override;
    // One attempt: a start daemon that is not reached leaves the answer as
    // the caller preset it.
    ReInitRC_t reInit(int) override { return DEQUEUE; }

private:
    string step_id;
    int* port;  // not owned
};

#endif
