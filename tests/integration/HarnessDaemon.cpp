// qv_harness_daemon: a daemon-like test program (a test tool, never
// installed) for the integration tests: a test daemon on the configuration
// published for the installation QUIVR_CONFIG names that answers pings,
// reports what it learned of a peer from its header and how many machines
// it knows, and on request queues pings for another host, retrying until
// they are acknowledged. It ends on SIGTERM through the framework.
//
//   QUIVR_CONFIG=<master file> [HARNESSD_NOFILE=<n>] [HARNESSD_LOG_FILE=<path>]
//   qv_harness_daemon
//
// HARNESSD_NOFILE lowers the descriptor limit (soft and hard) before the
// daemon starts, so that a test floods it with few connections;
// HARNESSD_LOG_FILE names its log instead of the configuration.
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "HarnessDaemonCodes.h"
#include "TestDaemonProcess.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "support/PingTransaction.h"
#include "util/Dprintf.h"

namespace {

struct VersionIn : InboundTransAction {
    VersionIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        status = stream->skiprecord();
        if (!status) return;
        int seen = remoteVersion();
        string name = machine ? machine->getName() : string("?");
        int known = machine ? machine->getLastKnownVersion() : -1;
        stream->encode();
        status = stream->route(seen) && stream->route(name) && stream->route(known) &&
                 stream->endofrecord(TRUE);
    }
};

// Retried for ever: the test decides when the peer is there. The log lines
// are what the tests wait for.
struct PingOut : qvharness::PingOutbound {
    explicit PingOut(int v) : PingOutbound(harnessd::PING, v) {}
    ReInitRC_t reInit(int attempts) override {
        dprintfx(D_ALWAYS, "HARNESSD attempt %d of ping %d failed\n", attempts, value);
        return PingOutbound::reInit(attempts);
    }

protected:
    void delivered() override { dprintfx(D_ALWAYS, "HARNESSD delivered %d\n", value); }
};

struct ForwardIn : InboundTransAction {
    ForwardIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        stream->decode();
        string host;
        int port = 0, count = 0, first = 0;
        status = stream->route(host) && stream->route(port) && stream->route(count) &&
                 stream->route(first) && stream->skiprecord();
        if (!status) return;
        Machine* target = Machine::get_machine(host.c_str());
        int queued = 0;
        for (int i = 0; target && i < count && i < 100; i++)
            queued += Machine::queueTransaction(target, "harness", port, new PingOut(first + i),
                                                SockStream, 0);
        dprintfx(D_ALWAYS, "HARNESSD queued %d for %s port %d\n", queued, host.c_str(), port);
        status = send_ack(queued);
    }
};

struct MachinesIn : InboundTransAction {
    MachinesIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        status = stream->skiprecord();
        if (!status) return;
        Machine::MachineSync.pr();
        int count = Machine::machineNamePath.size();
        Machine::MachineSync.v();
        status = send_ack(count);
    }
};

class HarnessDaemon : public qvharness::TestDaemonProcess {
public:
    HarnessDaemon() : TestDaemonProcess("qv_harness_daemon", "HARNESSD") {}

    int initialize(int argc, char** argv) override {
        if (argc != 1) {
            usage();
            return 2;
        }
        int rc = TestDaemonProcess::initialize(argc, argv);
        if (rc != 0) return rc;
        commandTable()->set(harnessd::VERSION, "Version", CommandDriver<VersionIn>::run);
        commandTable()->set(harnessd::FORWARD, "Forward", CommandDriver<ForwardIn>::run);
        commandTable()->set(harnessd::MACHINES, "Machines", CommandDriver<MachinesIn>::run);
        return rc;
    }
    // HARNESSD_LOG_FILE names this daemon's log over the configuration's,
    // so that two daemons of one configuration log apart.
    void form_logfilename(string& name) override {
        TestDaemonProcess::form_logfilename(name);
        if (const char* file = getenv("HARNESSD_LOG_FILE")) name = file;
    }
    void usage() override {
        dprintfx(D_ALWAYS, "usage: QUIVR_CONFIG=<master file> qv_harness_daemon\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (const char* nofile = getenv("HARNESSD_NOFILE")) {
        struct rlimit files;
        files.rlim_cur = files.rlim_max = (rlim_t)atol(nofile);
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) return 3;
    }
    return qvharness::runTestDaemon(new HarnessDaemon, argc, argv);
}
