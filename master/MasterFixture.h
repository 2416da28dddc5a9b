// The in-process master of the master's tests: the Master built in the
// test process (one per process, as the framework allows one process
// object), on a published test configuration (MasterRunTest's), its hooks
// and operations called directly, without the framework's run loop. Its
// shutdown is recorded instead of ending the process, so that a test can
// see that one was started and with which status; exit and the other
// operations that end the process at once are tested in death tests.
#ifndef QV_MASTER_MASTER_FIXTURE_H
#define QV_MASTER_MASTER_FIXTURE_H

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Master.h"
#include "MasterRunTest.h"
#include "thread/SemaphoreConfig.h"
#include "util/LocalMailer.h"
#include "util/Printer.h"
#include "util/PrinterToStderr.h"

namespace qvharness {

class FixtureMaster : public Master {
public:
    // The test's own printer stays the default: no start-up printer.
    FixtureMaster() {
        start_printer_made = true;
        own_terminal_printers = false;
    }

    // The test process keeps its terminal: the detach is counted.
    void detachTerminal() override {
        std::lock_guard<std::mutex> hold(mtx);
        detaches++;
    }
    int detachCount() {
        std::lock_guard<std::mutex> hold(mtx);
        return detaches;
    }

    using QvNetProcess::readConfiguration;
    using QvNetProcess::installHostMap;
    using Master::shutting_down_state;

    // Records the shutdown (and its status) and returns; the process goes on,
    // unless the test wants the master's own end (endOnShutdown).
    void shutdown() override {
        if (end_process.load()) {
            if (hold_end.load()) {
                // The shutdown thread stays in its work (bounded) while the
                // test acts.
                std::unique_lock<std::mutex> hold(mtx);
                changed.wait_for(hold, std::chrono::seconds(30));
            }
            Master::shutdown();
        }
        int rc = shutdownRc();
        std::lock_guard<std::mutex> hold(mtx);
        shutdown_count++;
        recorded_rc = rc;
        changed.notify_all();
    }
    // Waits at most `ms` for `n` recorded shutdowns; the count then.
    int waitForShutdowns(int n, int ms) {
        std::unique_lock<std::mutex> hold(mtx);
        changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return shutdown_count >= n; });
        return shutdown_count;
    }
    int recordedRc() {
        std::lock_guard<std::mutex> hold(mtx);
        return recorded_rc;
    }
    // No shutdown active, none recorded; the options of a plain start.
    void reset() {
        shutting_down_lock.p();
        shutting_down_state = SHUTDOWN_NOT_ACTIVE;
        shutdown_rc = 0;
        shutting_down_lock.v();
        std::lock_guard<std::mutex> hold(mtx);
        shutdown_count = 0;
        recorded_rc = -1;
        mails.clear();
        detaches = 0;
        NotFlag = 0;
        Master_Recycle = 0;
        reconfig_count = 0;
        drain_startd = 0;
        FullVersion = 0;
        // Tested once per process: each test's configuration is tested anew.
        comm_directory = "";
    }
    // The master's own shutdown ends the process; with `hold`, only after
    // 30 s, so that the shutdown thread is still at work meanwhile.
    void endOnShutdown(bool hold = false) {
        hold_end.store(hold);
        end_process.store(true);
    }
    // The mails to the administrators are kept, not sent.
    struct Mail {
        std::string recipients, subject, body;
    };
    void sendAdminMail(LocalMailer& mail) override {
        Mail kept;
        for (int i = 0; i < mail.addressCount(); i++) kept.recipients += std::string(mail.address(i).c_str()) + " ";
        kept.subject = mail.subject().c_str();
        kept.body = mail.body().c_str();
        std::lock_guard<std::mutex> hold(mtx);
        mails.push_back(kept);
        changed.notify_all();
    }
    std::vector<Mail> sentMails() {
        std::lock_guard<std::mutex> hold(mtx);
        return mails;
    }
    // As QV_ENABLE_TCP_REUSE=yes does.
    void requestTcpReuse() { tcp_reuse_env_var_set = true; }

private:
    std::mutex mtx;
    std::condition_variable changed;
    int shutdown_count = 0;
    int recorded_rc = -1;
    int detaches = 0;
    std::vector<Mail> mails;
    std::atomic<bool> end_process{false};
    std::atomic<bool> hold_end{false};
};

class MasterFixture : public MasterRunTest {
protected:
    // The process's master, made at its first use.
    static FixtureMaster& master() {
        static FixtureMaster* the = new FixtureMaster();
        return *the;
    }

    void SetUp() override {
        MasterRunTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        master().reset();
        // Messages go to standard error, where death tests read them
        // (a captured printer of an earlier test leaves none).
        Printer::setDefPrinter(new QvPrinter(new PrinterToStderr("stderr"), D_ALWAYS));
        config.set("MASTER", "/bin/true");
        // Daemons are not started by the in-process master unless a test
        // asks for it.
        master().NotFlag = 1;
        config.set("BIN", "/usr/bin");
    }

    // The first step of a death test's statement, in the child (a new run
    // of the test program, which made a tree of its own): the tree goes,
    // and the master's shutdown ends the child as it ends the program.
    void inDeathTestChild(bool hold_shutdown = false) {
        if (!home_dir.empty()) umount2(home_dir.c_str(), MNT_DETACH);
        home_dir.clear();
        TestTree::removeAll(tree.root());
        master().endOnShutdown(hold_shutdown);
    }

    // Publishes the configuration and reads it as `machine` as a start or a
    // reread does: the configuration, then init_params, holding the
    // configuration lock for write.
    void readParameters(const std::string& machine = "hostA") {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        setenv("QUIVR_CONFIG", config.masterFile(machine).c_str(), 1);
        master().setHostName(machine.c_str());
        SemaphoreConfig::lockConfigWrite("readParameters");
        int rc = master().readConfiguration();
        if (rc == 0) master().init_params();
        SemaphoreConfig::unlockConfig("readParameters");
        ASSERT_EQ(0, rc);
    }
};

}  // namespace qvharness

#endif
