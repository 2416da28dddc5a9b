// The transaction codes of qv_harness_daemon, shared by the daemon and the
// tests that talk to it.
#ifndef QV_TESTS_INTEGRATION_HARNESS_DAEMON_CODES_H
#define QV_TESTS_INTEGRATION_HARNESS_DAEMON_CODES_H

#include "TestDaemonProcess.h"
#include "fwork/AllCommands.h"

namespace harnessd {

// int v -> acknowledged with v + 1 (also what the daemon's own pings send;
// the entry every test daemon has).
const int PING = qvharness::TestDaemonProcess::PING;
// empty -> one record: the sender's version as the daemon knows it
// (remoteVersion), the sending machine's name (from the host map) and that
// machine's last known version.
const int VERSION = ConfigStatsCmd;
// string host, int port, int count, int first -> the daemon queues `count`
// pings (first, first + 1, ...) for `host` at `port`; acknowledged with the
// number queued.
const int FORWARD = JobModifyCmd;
const int MACHINES = QueryMachinesCmd;  // answers the registry's size

}  // namespace harnessd

#endif
