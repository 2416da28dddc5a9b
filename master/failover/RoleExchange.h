// The exchange between the masters of a manager role's list, written once
// for the three roles: heartbeats, requests, retiring and the local
// daemons' time-out reports, sent and handled. What differs per role (the
// election's descriptor, the codes and the texts) is a RoleExchange.
//
// Who may send what: heartbeats and requests come from any master of the
// cluster (daemon class); retiring is taken only from a machine on the
// role's list, and a time-out report only from this machine's own daemons.
#ifndef QV_MASTER_FAILOVER_ROLE_EXCHANGE_H
#define QV_MASTER_FAILOVER_ROLE_EXCHANGE_H

#include "ManagerRole.h"

class Machine;
class OutboundTransAction;

struct RoleExchange {
    const ManagerRole* role;
    // Builds the role's transactions to `target`'s master.
    OutboundTransAction* (*heartbeat)(Machine* target);
    OutboundTransAction* (*request)(Machine* target);
    OutboundTransAction* (*retiring)(Machine* target);
    // The notice of `manager` that answers a request.
    OutboundTransAction* (*answer)(const string& manager);
    // Tells this machine's daemons the role's manager.
    void (Master::*local_notices)();
    // ---- texts
    const char* heartbeat_in;     // "CMheartbeatCommandIn::do_command: Received ..."
    const char* heartbeat_trace;  // "@@@ CMheartbeat machine %s\n"
    const char* request_in;       // null: none
    const char* request_trace;
    const char* retiring_in;
    const char* retiring_trace;
    const char* retiring_got;     // "Received CM_retiring from machine = %s\n"
    const char* recycling;        // null: none
    const char* timeout_in;
    const char* timeout_trace;
    const char* timeout_unreadable;
    const char* timeout_read;
    const char* timeout_got;
    const char* stale;
    const char* active;
    const char* mail_text;
    const char* requests_count;   // "Sending CM_REQUEST to %d potential central managers\n"
    const char* request_to;       // "Sending central manager request to %s\n"
};

extern const RoleExchange CM_EXCHANGE;
extern const RoleExchange RESD_EXCHANGE;
extern const RoleExchange REGMGR_EXCHANGE;

// The exchange of an election's role.
const RoleExchange& exchangeOf(const ManagerRole& role);

#endif
