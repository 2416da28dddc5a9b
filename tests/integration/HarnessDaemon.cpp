// qv_harness_daemon: a daemon-like test program (a test tool, never
// installed) for the integration tests: a QvNetProcess that plays a named
// host of a host map, answers pings, reports what it learned of a peer from
// its header, and on request queues pings for another host, retrying until
// they are acknowledged. It ends on SIGTERM through the framework.
//
//   qv_harness_daemon NAME HOSTMAP PORT LOGFILE
#include <cstdlib>
#include <string>

#include "HarnessDaemonCodes.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {

struct PingIn : InboundTransAction {
    PingIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        stream->decode();
        int v = 0;
        status = stream->route(v) && stream->skiprecord();
        if (status) status = send_ack(v + 1);
    }
};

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

// Retried for ever (RETRY): the test decides when the peer is there.
struct PingOut : OutboundTransAction {
    explicit PingOut(int v) : OutboundTransAction(harnessd::PING, SockStream), value(v) {
        origin = QV_XactSchedd;
        destination = QV_XactCM;
    }
    void do_command() override {
        stream->encode();
        int v = value;
        status = stream->route(v) && stream->endofrecord(TRUE);
        int ack = 0;
        if (status) status = receive_ack(ack) > 0 && ack == value + 1;
        if (status) dprintfx(D_ALWAYS, "HARNESSD delivered %d\n", value);
    }
    ReInitRC_t reInit(int attempts) override {
        dprintfx(D_ALWAYS, "HARNESSD attempt %d of ping %d failed\n", attempts, value);
        return RETRY;
    }
    int value;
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

class HarnessDaemon : public QvNetProcess {
public:
    int initialize(int argc, char** argv) override {
        if (argc != 5) {
            usage();
            return 2;
        }
        setHostName(argv[1]);
        setHostMapFile(argv[2]);
        port = atoi(argv[3]);
        log = argv[4];
        int rc = QvNetProcess::initialize(argc, argv);
        commandTable()->set(harnessd::PING, "Ping", CommandDriver<PingIn>::run);
        commandTable()->set(harnessd::VERSION, "Version", CommandDriver<VersionIn>::run);
        commandTable()->set(harnessd::FORWARD, "Forward", CommandDriver<ForwardIn>::run);
        return rc;
    }
    void startThreads() override { startStreamConnectionThread(); }
    void handleOpenReturn(int rc) override {
        dprintfx(D_ALWAYS, "HARNESSD listening rc=%d\n", rc);
    }
    void usage() override {
        dprintfx(D_ALWAYS, "usage: qv_harness_daemon NAME HOSTMAP PORT LOGFILE\n");
    }
    const char* myName() override { return "qv_harness_daemon"; }
    int netprocessStreamPort() override { return port; }
    void form_logfilename(string& name) override { name = log.c_str(); }
    // D_JOB (0x100000) carries the signal hooks' lines.
    string get_debugflags() override { return string("D_ALWAYS D_JOB"); }
    int queueRetryDelay() override { return 50; }
    int queueRetryMaxDelay() override { return 200; }

private:
    int port = 0;
    std::string log;
};

}  // namespace

int main(int argc, char** argv) {
    HarnessDaemon* daemon = new HarnessDaemon;
    int rc = daemon->main(argc, argv);
    delete daemon;
    return rc;
}
