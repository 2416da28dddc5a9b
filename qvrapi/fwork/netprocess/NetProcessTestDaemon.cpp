// A small daemon for the process framework's tests (a test tool, not a
// program of the system): a test daemon on the configuration QUIVR_CONFIG
// names that holds a transaction until a file appears in its communication
// directory, logs its start-up hooks and its reconfigurations with what they
// read, and at shutdown delivers a notice to its collector before it ends.
//
//   QUIVR_CONFIG=<master file> qv_netprocess_testd COLLECTOR_HOST
#include <unistd.h>

#include <string>

#include "TestDaemonProcess.h"
#include "config/Configuration.h"
#include "config/HostIdentity.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvStream.h"
#include "thread/Semaphore.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"

namespace {

const int HOLD_CODE = 4;
const int NOTICE_CODE = 24;

std::string hold_marker;

// Holds its (controlled) run until the marker file exists, at most 10 s.
struct HoldIn : InboundTransAction {
    HoldIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        stream->decode();
        int v = 0;
        status = stream->route(v) && stream->skiprecord();
        dprintfx(D_ALWAYS, "TESTD hold start\n");
        for (int i = 0; i < 1000 && access(hold_marker.c_str(), F_OK) != 0; i++) usleep(10000);
        dprintfx(D_ALWAYS, "TESTD hold end\n");
        if (status) status = send_ack(v + 1);
    }
};

// The shutdown notice: an empty body; the waiter is told after one attempt,
// delivered or not.
struct NoticeOut : OutboundTransAction {
    explicit NoticeOut(Semaphore* s) : OutboundTransAction(NOTICE_CODE, SockStream), done(s) {
        origin = QV_XactSchedd;
        destination = QV_XactCM;
    }
    void do_command() override {
        status = stream->endofrecord(TRUE);
        dprintfx(D_ALWAYS, "TESTD notice sent, status %d\n", status);
        done->v();
    }
    ReInitRC_t reInit(int) override {
        dprintfx(D_ALWAYS, "TESTD notice not delivered\n");
        done->v();
        return DEQUEUE;
    }
    Semaphore* done;
};

class TestDaemon : public qvharness::TestDaemonProcess {
public:
    TestDaemon() : TestDaemonProcess("qv_netprocess_testd", "TESTD") {}

    int initialize(int argc, char** argv) override {
        if (argc != 2) {
            usage();
            return 2;
        }
        setCentralManagerHost(argv[1]);
        note("initialize");
        int rc = TestDaemonProcess::initialize(argc, argv);
        if (rc != 0) return rc;
        hold_marker = std::string(commDirectory().c_str()) + "/hold.release";
        commandTable()->set(HOLD_CODE, "Hold", CommandDriver<HoldIn>::run);
        return rc;
    }
    void config() override {
        note("config");
        TestDaemonProcess::config();
    }
    void init_params() override {
        TestDaemonProcess::init_params();
        passes++;
        if (passes == 1) {
            note("init_params");
            return;
        }
        // What the reconfiguration left in force: the read and its machine list.
        std::shared_ptr<const Configuration> config = configuration();
        string machines;
        for (const string& name : HostIdentity(*config).machineList()) {
            machines += " ";
            machines += name;
        }
        dprintfx(D_ALWAYS, "TESTD init_params pass %d read %d machines%s\n", passes,
                 config->configCount(), machines.c_str());
    }
    void init_printer(int filedup) override {
        note("init_printer");
        TestDaemonProcess::init_printer(filedup);
    }
    void init_userid() override {
        note("init_userid");
        TestDaemonProcess::init_userid();
    }
    void set_sigs() override {
        note("set_sigs");
        TestDaemonProcess::set_sigs();
    }
    void startThreads() override {
        note("startThreads");
        dprintfx(D_ALWAYS, "TESTD hooks:%s\n", hooks.c_str());
        TestDaemonProcess::startThreads();
    }
    void shutdown() override {
        // The notice goes out while the signal layer holds the configuration
        // lock for write: the queue's sender needs no hold of its own.
        Semaphore done(0, 0);
        if (queueCollector(new NoticeOut(&done))) done.p();
        TestDaemonProcess::shutdown();
    }
    void usage() override {
        dprintfx(D_ALWAYS, "usage: QUIVR_CONFIG=<master file> qv_netprocess_testd COLLECTOR_HOST\n");
    }

private:
    // The hook and the configuration lock holds of the main thread.
    void note(const char* hook) {
        hooks += " ";
        hooks += hook;
        hooks += ":";
        hooks += SemaphoreConfig::theConfigLock().holdCount();
    }

    int passes = 0;
    string hooks;
};

}  // namespace

int main(int argc, char** argv) { return qvharness::runTestDaemon(new TestDaemon, argc, argv); }
