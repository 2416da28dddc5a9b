// The parallel steps' transactions the starter takes: the start order (64),
// the MPICH master's port (163) and the step's job (88) from the start
// daemon of this machine, the process ids of the step's tasks (122) from
// the parallel environment of this machine, and a task's exit (168) from a
// slave starter on a machine of the step. Each calls its job manager
// operation; a body that cannot be read calls none and answers nothing.
#ifndef QV_STARTER_PARALLEL_INBOUND_TRANSACTIONS_H
#define QV_STARTER_PARALLEL_INBOUND_TRANSACTIONS_H

#include "StarterInboundTransactions.h"

class SendTaskStatusInboundTransaction : public StarterInboundTransaction {
public:
    SendTaskStatusInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_DAEMON) {}
    // Only a machine of the job manager's host list.
    int commandFilter() override;

protected:
    void serve() override;
};

class SendMasterPortInboundTransaction : public StarterInboundTransaction {
public:
    SendMasterPortInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_DAEMON) {}

protected:
    void serve() override;
};

class InitiateExecInboundTransaction : public StarterInboundTransaction {
public:
    InitiateExecInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_DAEMON) {}

protected:
    void serve() override;
};

// The count is bounded by the step's number of task instances: anything
// outside 0 to that is a body that cannot be read.
class TaskInstancePidsUpdateInboundTransAction : public StarterInboundTransaction {
public:
    TaskInstancePidsUpdateInboundTransAction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_OWNER) {}

protected:
    void serve() override;
};

// The starter's job and pid, under the start daemon's route word.
class SendJobInboundTransaction : public StarterInboundTransaction {
public:
    SendJobInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_DAEMON) {}

protected:
    void serve() override;
};

#endif
