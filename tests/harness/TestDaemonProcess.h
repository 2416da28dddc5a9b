// What the test daemons share (test tools, never installed): a QvNetProcess
// that takes its whole set-up from the configuration published for the
// installation QUIVR_CONFIG names (a TestConfiguration and its
// ConfigSegments; QV_TEST_CONFIGURATOR names the configurator it runs when
// it finds no current segment): the machine it plays, the host map, its log
// (<TAG>_LOG, <TAG>_DEBUG) and its stream port (MASTER_STREAM_PORT). It
// answers pings (an int, acknowledged with the int + 1), logs "<TAG>
// listening rc=<n>" when its listener opens and "<TAG> started" after
// start-up, and retries its queues after short pauses. A program builds one
// subclass object and hands it to runTestDaemon; it lives until the
// process ends.
#ifndef QV_TESTS_HARNESS_TEST_DAEMON_PROCESS_H
#define QV_TESTS_HARNESS_TEST_DAEMON_PROCESS_H

#include "fwork/AllCommands.h"
#include "fwork/QvNetProcess.h"

namespace qvharness {

class TestDaemonProcess : public QvNetProcess {
public:
    // The code the ping entry takes.
    static const int PING = PingCmd;

    // `program` names the messages; `tag` (upper case) starts the daemon's
    // own log lines and is its debug name, so its log settings are
    // <tag>_LOG and the like.
    TestDaemonProcess(const char* program, const char* tag) : program(program), tag(tag) {}

    // The framework's initialize, then the ping entry.
    int initialize(int argc, char** argv) override;
    // The main stream listener, then "<TAG> started".
    void startThreads() override;
    void handleOpenReturn(int rc) override;

    const char* myName() override { return program; }
    const char* myDebugName() override { return tag; }
    int netprocessStreamPort() override { return masterStreamPort(); }
    int queueRetryDelay() override { return 20; }
    int queueRetryMaxDelay() override { return 200; }

protected:
    const char* program;
    const char* tag;
};

// Runs the daemon; its exit code.
int runTestDaemon(TestDaemonProcess* daemon, int argc, char** argv);

}  // namespace qvharness

#endif
