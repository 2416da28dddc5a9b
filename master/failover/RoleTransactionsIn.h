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

#define QV_ROLE_COMMAND_IN(name, base, exchange)                                   \
    class name : public base {                                                     \
    public:                                                                        \
        name(QvStream& stream, Machine* machine) : base(stream, machine, exchange) {} \
    };

QV_ROLE_COMMAND_IN(CMheartbeatCommandIn, RoleHeartbeatIn, CM_EXCHANGE)
QV_ROLE_COMMAND_IN(RESDheartbeatCommandIn, RoleHeartbeatIn, RESD_EXCHANGE)
QV_ROLE_COMMAND_IN(RegMgrheartbeatCommandIn, RoleHeartbeatIn, REGMGR_EXCHANGE)
QV_ROLE_COMMAND_IN(CMrequestCommandIn, RoleRequestIn, CM_EXCHANGE)
QV_ROLE_COMMAND_IN(RESDrequestCommandIn, RoleRequestIn, RESD_EXCHANGE)
QV_ROLE_COMMAND_IN(RegMgrrequestCommandIn, RoleRequestIn, REGMGR_EXCHANGE)
QV_ROLE_COMMAND_IN(CMretiringCommandIn, RoleRetiringIn, CM_EXCHANGE)
QV_ROLE_COMMAND_IN(RESDretiringCommandIn, RoleRetiringIn, RESD_EXCHANGE)
QV_ROLE_COMMAND_IN(RegMgrretiringCommandIn, RoleRetiringIn, REGMGR_EXCHANGE)
// The member the Part names: the manager's host name.
QV_ROLE_COMMAND_IN(CMtimeoutCommand, RoleTimeoutIn, CM_EXCHANGE)
QV_ROLE_COMMAND_IN(RESDtimeoutCommand, RoleTimeoutIn, RESD_EXCHANGE)
QV_ROLE_COMMAND_IN(RegMgrtimeoutCommand, RoleTimeoutIn, REGMGR_EXCHANGE)

#undef QV_ROLE_COMMAND_IN

class CommandTable;
// Fills the master's command table with the exchange's codes and the two
// hierarchical ones.
void registerRoleCommands(CommandTable& table);

#endif
