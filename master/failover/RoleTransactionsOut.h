// What a master sends to the other masters of a manager role's list: the
// heartbeats of the active master (datagrams; a datagram that fails goes
// once more as a stream, a stream heartbeat that fails is dropped), the
// requests that ask which master is active (dropped when they fail) and the
// retiring message to the machine taking over (retried). None has a body:
// the record ends after the header and no answer is read.
#ifndef QV_MASTER_FAILOVER_ROLE_TRANSACTIONS_OUT_H
#define QV_MASTER_FAILOVER_ROLE_TRANSACTIONS_OUT_H

#include "fwork/AllCommands.h"
#include "fwork/OutboundTransAction.h"

class Machine;

// A transaction of the exchange, to the master of `target` (a machine of
// the registry, which lives as long as the process).
class RoleTransactionOut : public OutboundTransAction {
public:
    RoleTransactionOut(int code, SocketType type, Machine* target);
    void do_command() override;

protected:
    Machine* target;
};

class RoleHeartbeatOut : public RoleTransactionOut {
public:
    RoleHeartbeatOut(int code, SocketType type, Machine* target) : RoleTransactionOut(code, type, target) {}
    void do_command() override;
    // A failed datagram is sent once more on the master's stream port.
    ReInitRC_t reInit(int attempts) override;
};

class RoleRequestOut : public RoleTransactionOut {
public:
    RoleRequestOut(int code, Machine* target) : RoleTransactionOut(code, SockStream, target) {}
    ReInitRC_t reInit(int) override { return DEQUEUE; }
};

class CMheartbeatCommandOut : public RoleHeartbeatOut {
public:
    CMheartbeatCommandOut(SocketType type, Machine* target) : RoleHeartbeatOut(CMheartbeatCmd, type, target) {}
};
class RESDheartbeatCommandOut : public RoleHeartbeatOut {
public:
    RESDheartbeatCommandOut(SocketType type, Machine* target) : RoleHeartbeatOut(RESDheartbeatCmd, type, target) {}
};
class RegMgrheartbeatCommandOut : public RoleHeartbeatOut {
public:
    RegMgrheartbeatCommandOut(SocketType type, Machine* target) : RoleHeartbeatOut(RegMgrHeartbeatCmd, type, target) {}
};
class CMrequestCommandOut : public RoleRequestOut {
public:
    explicit CMrequestCommandOut(Machine* target) : RoleRequestOut(CMrequestCmd, target) {}
};
class RESDrequestCommandOut : public RoleRequestOut {
public:
    explicit RESDrequestCommandOut(Machine* target) : RoleRequestOut(RESDrequestCmd, target) {}
};
class RegMgrrequestCommandOut : public RoleRequestOut {
public:
    explicit RegMgrrequestCommandOut(Machine* target) : RoleRequestOut(RegMgrRequestCmd, target) {}
};
// Retried after a failed attempt (the inherited reInit).
class CMretiringCommandOut : public RoleTransactionOut {
public:
    explicit CMretiringCommandOut(Machine* target) : RoleTransactionOut(CMretiringCmd, SockStream, target) {}
};
// Retried after a failed attempt (the inherited reInit).
class RESDretiringCommandOut : public RoleTransactionOut {
public:
    explicit RESDretiringCommandOut(Machine* target) : RoleTransactionOut(RESDretiringCmd, SockStream, target) {}
};
// Retried after a failed attempt (the inherited reInit).
class RegMgrretiringCommandOut : public RoleTransactionOut {
public:
    explicit RegMgrretiringCommandOut(Machine* target) : RoleTransactionOut(RegMgrRetiringCmd, SockStream, target) {}
};

#endif
