// What a master receives from the other masters of a role's list
// (heartbeats, requests, retiring: no body) and from its own machine's
// daemons (a time-out report: the host name of the manager the daemon
// failed to reach). Each runs its role's handler with the sending machine's
// name; the time-out reports are taken only from this machine.
#ifndef QV_MASTER_FAILOVER_ROLE_TRANSACTIONS_IN_H
#define QV_MASTER_FAILOVER_ROLE_TRANSACTIONS_IN_H

#include "RoleExchange.h"
#include "fwork/InboundTransAction.h"
#include "util/String.h"

class RoleCommandIn : public InboundTransAction {
public:
    RoleCommandIn(QvStream& stream, Machine* machine, const RoleExchange& exchange)
        : InboundTransAction(stream, machine), exchange(exchange) {}

protected:
    string senderName() const;
    const RoleExchange& exchange;
};

class RoleHeartbeatIn : public RoleCommandIn {
public:
    using RoleCommandIn::RoleCommandIn;
    void do_command() override;
};

class RoleRequestIn : public RoleCommandIn {
public:
    using RoleCommandIn::RoleCommandIn;
    void do_command() override;
};

class RoleRetiringIn : public RoleCommandIn {
public:
    using RoleCommandIn::RoleCommandIn;
    void do_command() override;
};

class RoleTimeoutIn : public RoleCommandIn {
public:
    using RoleCommandIn::RoleCommandIn;
    // Only this machine's daemons report.
    int commandFilter() override;
    void do_command() override;

protected:
    string manager;
};

class CMheartbeatCommandIn : public RoleHeartbeatIn {
public:
    CMheartbeatCommandIn(QvStream& stream, Machine* machine) : RoleHeartbeatIn(stream, machine, CM_EXCHANGE) {}
};
class RESDheartbeatCommandIn : public RoleHeartbeatIn {
public:
    RESDheartbeatCommandIn(QvStream& stream, Machine* machine) : RoleHeartbeatIn(stream, machine, RESD_EXCHANGE) {}
};
class RegMgrheartbeatCommandIn : public RoleHeartbeatIn {
public:
    RegMgrheartbeatCommandIn(QvStream& stream, Machine* machine) : RoleHeartbeatIn(stream, machine, REGMGR_EXCHANGE) {}
};
class CMrequestCommandIn : public RoleRequestIn {
public:
    CMrequestCommandIn(QvStream& stream, Machine* machine) : RoleRequestIn(stream, machine, CM_EXCHANGE) {}
};
class RESDrequestCommandIn : public RoleRequestIn {
public:
    RESDrequestCommandIn(QvStream& stream, Machine* machine) : RoleRequestIn(stream, machine, RESD_EXCHANGE) {}
};
class RegMgrrequestCommandIn : public RoleRequestIn {
public:
    RegMgrrequestCommandIn(QvStream& stream, Machine* machine) : RoleRequestIn(stream, machine, REGMGR_EXCHANGE) {}
};
class CMretiringCommandIn : public RoleRetiringIn {
public:
    CMretiringCommandIn(QvStream& stream, Machine* machine) : RoleRetiringIn(stream, machine, CM_EXCHANGE) {}
};
class RESDretiringCommandIn : public RoleRetiringIn {
public:
    RESDretiringCommandIn(QvStream& stream, Machine* machine) : RoleRetiringIn(stream, machine, RESD_EXCHANGE) {}
};
class RegMgrretiringCommandIn : public RoleRetiringIn {
public:
    RegMgrretiringCommandIn(QvStream& stream, Machine* machine) : RoleRetiringIn(stream, machine, REGMGR_EXCHANGE) {}
};
class CMtimeoutCommand : public RoleTimeoutIn {
public:
    CMtimeoutCommand(QvStream& stream, Machine* machine) : RoleTimeoutIn(stream, machine, CM_EXCHANGE) {}
};
class RESDtimeoutCommand : public RoleTimeoutIn {
public:
    RESDtimeoutCommand(QvStream& stream, Machine* machine) : RoleTimeoutIn(stream, machine, RESD_EXCHANGE) {}
};
class RegMgrtimeoutCommand : public RoleTimeoutIn {
public:
    RegMgrtimeoutCommand(QvStream& stream, Machine* machine) : RoleTimeoutIn(stream, machine, REGMGR_EXCHANGE) {}
};

// Whether `host` may be a region manager of this machine's region.
bool mayBeRegionManager(const string& host);

class CommandTable;
// Fills the master's command table with the exchange's codes and the two
// hierarchical ones.
void registerRoleCommands(CommandTable& table);

#endif
