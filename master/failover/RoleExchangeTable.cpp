// The three roles' exchanges.
#include "RoleExchange.h"

#include "NoticeTransactionsOut.h"
#include "RoleTransactionsOut.h"

namespace {
// These builders exist because C++ cannot take a constructor's address, while the tables need
// plain function pointers. Each call allocates a new transaction. A heartbeat starts as SockDgram
// here; the stream attempt after a failure is made in RoleHeartbeatOut::reInit, not through the
// table.
OutboundTransAction* cmHeartbeat(Machine* m) { return new CMheartbeatCommandOut(SockDgram, m); }
OutboundTransAction* resdHeartbeat(Machine* m) { return new RESDheartbeatCommandOut(SockDgram, m); }
OutboundTransAction* regmgrHeartbeat(Machine* m) { return new RegMgrheartbeatCommandOut(SockDgram, m); }
// No socket type is passed for requests and retiring messages, since their classes fix SockStream
// themselves.
OutboundTransAction* cmRequest(Machine* m) { return new CMrequestCommandOut(m); }
OutboundTransAction* resdRequest(Machine* m) { return new RESDrequestCommandOut(m); }
OutboundTransAction* regmgrRequest(Machine* m) { return new RegMgrrequestCommandOut(m); }
OutboundTransAction* cmRetiring(Machine* m) { return new CMretiringCommandOut(m); }
OutboundTransAction* resdRetiring(Machine* m) { return new RESDretiringCommandOut(m); }
OutboundTransAction* regmgrRetiring(Machine* m) { return new RegMgrretiringCommandOut(m); }
// An answer is built from the manager's name alone, so the builder does not learn which machine
// asked.
OutboundTransAction* cmAnswer(const string& name) { return new CMnotifyStreamCommandOut(name); }
OutboundTransAction* resdAnswer(const string& name) { return new RESDnotifyStreamCommandOut(name); }
OutboundTransAction* regmgrAnswer(const string& name) { return new RegMgrnotifyStreamCommandOut(name); }
}  // namespace

// The values are matched to RoleExchange's fields by position. The texts share one type, so two
// swapped lines still compile and a dropped line shifts those after it, leaving the last field
// null. Texts used as printf formats must keep their conversions in step with the arguments:
// recycling and stale hold two strings, requests_count an int, active none.
const RoleExchange CM_EXCHANGE = {
    &CM_ROLE, cmHeartbeat, cmRequest, cmRetiring,
    cmAnswer, &Master::sendLocalCMnotifications,
    "CMheartbeatCommandIn::do_command: Received CMheartbeat from machine = %s\n",
    "@@@ CMheartbeat machine %s\n",
    "CMrequestCommandIn::do_command: Received CM_request from machine = %s\n",
    "@@@ CMrequest machine %s\n",
    "CMretiringCommand::do_command:Received CMretiring from machine = %s\n",
    "@@@ CMretiring machine %s\n",
    "Received CM_retiring from machine = %s\n",
    "Recycling %s due to retiring alternate central manager %s\n",
    "CMtimeoutCommand::do_command: Received CMtimeout from machine = %s\n",
    "@@@ CMtimeout machine %s\n",
    "CM_TIMEOUT: Cannot receive central manager name.\n",
    "CM_TIMEOUT: Received timeout on central manager \"%s\"\n",
    "Received timeout on central manager \"%s\"\n",
    "A daemon's central manager \"%s\" does not match master's \"%s\"\n",
    "This machine is an active central manager\n",
    "A local Quiverstack daemon was unable to connect to the central manager on %s.\n",
    "Sending CM_REQUEST to %d potential central managers\n",
    "Sending central manager request to %s\n",
};

// The nullptr holds the place of recycling, which this role does not have, so a user of that field
// must test it first. Without the placeholder the RESDtimeoutCommand text would become recycling
// and each later text would move up by one field.
const RoleExchange RESD_EXCHANGE = {
    &RESD_ROLE, resdHeartbeat, resdRequest, resdRetiring,
    resdAnswer, &Master::sendLocalRESDnotifications,
    "RESDheartbeatCommandIn::do_command: Received RESDheartbeat from machine = %s\n",
    "@@@ RESDheartbeat machine %s\n",
    "RESDrequestCommandIn::do_command: Received RESD_request from machine = %s\n",
    "@@@ RESDrequest machine %s\n",
    "RESDretiringCommand::do_command:Received RESDretiring from machine = %s\n",
    "@@@ RESDretiring machine %s\n",
    "Received resd_retiring from machine = %s\n",
    nullptr,
    "RESDtimeoutCommand::do_command: Received RESDtimeout from machine = %s\n",
    "@@@ RESDtimeout machine %s\n",
    "RESD_TIMEOUT: Cannot receive resource manager name.\n",
    "RESD_TIMEOUT: Received timeout on resource manager \"%s\"\n",
    "Received timeout on resource manager \"%s\"\n",
    "A daemon's resource manager \"%s\" does not match master's \"%s\"\n",
    "This machine is an active resource manager\n",
    "A local Quiverstack daemon was unable to connect to the resource manager on %s.\n",
    "Sending RESD_REQUEST to %d potential resource managers\n",
    "Sending resource manager request to %s\n",
};

// Here the nullptr is request_in: RoleRequestIn::do_command tests that field and skips its line.
// It prints request_trace without a test, so that text has to be present even for a role with no
// request_in.
const RoleExchange REGMGR_EXCHANGE = {
    &REGMGR_ROLE, regmgrHeartbeat, regmgrRequest, regmgrRetiring,
    regmgrAnswer, &Master::sendLocalRegMgrnotifications,
    "RegMgrheartbeatCommandIn::do_command: Received RegMgrheartbeat from machine = %s\n",
    "@@@ RegMgrheartbeat machine %s\n",
    nullptr,
    "@@@ RegMgrrequest machine %s\n",
    "RegMgrretiringCommand::do_command:Received RegMgrretiring from machine = %s\n",
    "@@@ RegMgrretiring machine %s\n",
    "Received REGMGR_retiring from machine = %s\n",
    "Recycling %s due to retiring alternate region manager %s\n",
    "RegMgrtimeoutCommand::do_command: Received RegMgrtimeout from machine = %s\n",
    "@@@ RegMgrtimeout machine %s\n",
    "RegMgr_TIMEOUT: Cannot receive region manager name.\n",
    "RegMgr_TIMEOUT: Received timeout on region manager \"%s\"\n",
    "Received timeout on region manager \"%s\"\n",
    "A daemon's region manager \"%s\" does not match master's \"%s\"\n",
    "This machine is an active region manager\n",
    "A local Quiverstack daemon was unable to connect to the region manager on %s.\n",
    "Sending REGMGR_REQUEST to %d potential region managers\n",
    "Sending region manager request to %s\n",
};

// Roles are told apart by the address of their descriptor, not by its contents, so a copy of
// RESD_ROLE would not be recognised. For REGMGR_ROLE itself the first comparison fails and the
// second returns REGMGR_EXCHANGE.
const RoleExchange& exchangeOf(const ManagerRole& role) {
    if (&role == &RESD_ROLE) return RESD_EXCHANGE;
    if (&role == &REGMGR_ROLE) return REGMGR_EXCHANGE;
    // CM_EXCHANGE also serves as the fallback: a further role without a test above would get the
    // central manager's transactions and texts, with no error.
    return CM_EXCHANGE;
}
