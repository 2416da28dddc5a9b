// A small daemon for the process framework's tests (a test tool, not a
// program of the system): a QvNetProcess that listens as a named host of a
// host map, answers pings, holds a transaction until a file appears, logs
// its start-up hooks and reconfigurations, and at shutdown delivers a
// notice to its collector before it ends.
//
//   qv_netprocess_testd NAME HOSTMAP PORT LOGFILE COLLECTOR_HOST COLLECTOR_PORT
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "thread/Semaphore.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Timer.h"
#include "util/Dprintf.h"

namespace {

const int PING_CODE = 3;
const int HOLD_CODE = 4;
const int NOTICE_CODE = 24;

std::string hold_marker;

struct PingIn : InboundTransAction {
    PingIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        stream->decode();
        int v = 0;
        status = stream->route(v) && stream->skiprecord();
        if (status) status = send_ack(v + 1);
    }
};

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

class TestDaemon : public QvNetProcess {
public:
    int initialize(int argc, char** argv) override {
        if (argc < 7) {
            usage();
            return 2;
        }
        setHostName(argv[1]);
        setHostMapFile(argv[2]);
        port = atoi(argv[3]);
        log = argv[4];
        setCentralManagerHost(argv[5]);
        collector = atoi(argv[6]);
        hold_marker = log + ".release";
        note("initialize");
        int rc = QvNetProcess::initialize(argc, argv);
        commandTable()->set(PING_CODE, "Ping", CommandDriver<PingIn>::run);
        commandTable()->set(HOLD_CODE, "Hold", CommandDriver<HoldIn>::run);
        return rc;
    }
    void config() override {
        note("config");
        QvNetProcess::config();
    }
    void init_params() override {
        QvNetProcess::init_params();
        passes++;
        if (passes == 1) note("init_params");
        else dprintfx(D_ALWAYS, "TESTD init_params pass %d\n", passes);
    }
    void init_printer(int filedup) override {
        note("init_printer");
        QvNetProcess::init_printer(filedup);
    }
    void init_userid() override {
        note("init_userid");
        QvNetProcess::init_userid();
    }
    void set_sigs() override {
        note("set_sigs");
        QvNetProcess::set_sigs();
    }
    void startThreads() override {
        note("startThreads");
        startStreamConnectionThread();
        dprintfx(D_ALWAYS, "TESTD hooks:%s\n", hooks.c_str());
        dprintfx(D_ALWAYS, "TESTD started\n");
    }
    void handleOpenReturn(int rc) override { dprintfx(D_ALWAYS, "TESTD listening rc=%d\n", rc); }
    void shutdown() override {
        // The notice goes out while the signal layer holds the configuration
        // lock for write: the queue's sender needs no hold of its own.
        Semaphore done(0, 0);
        if (queueCollector(new NoticeOut(&done))) done.p();
        QvNetProcess::shutdown();
    }
    void usage() override {
        dprintfx(D_ALWAYS, "usage: qv_netprocess_testd NAME HOSTMAP PORT LOGFILE COLLECTOR_HOST "
                           "COLLECTOR_PORT\n");
    }

    const char* myName() override { return "qv_netprocess_testd"; }
    int netprocessStreamPort() override { return port; }
    int collectorPort() override { return collector; }
    void form_logfilename(string& name) override { name = log.c_str(); }
    string get_debugflags() override { return string("D_ALWAYS D_JOB"); }
    int queueRetryDelay() override { return 20; }
    int queueRetryMaxDelay() override { return 100; }

private:
    // The hook and the configuration lock holds of the main thread.
    void note(const char* hook) {
        hooks += " ";
        hooks += hook;
        hooks += ":";
        hooks += SemaphoreConfig::theConfigLock().holdCount();
    }

    int port = 0;
    int collector = 0;
    int passes = 0;
    std::string log;
    string hooks;
};

}  // namespace

int main(int argc, char** argv) {
    TestDaemon* daemon = new TestDaemon;
    int rc = daemon->main(argc, argv);
    delete daemon;
    return rc;
}
