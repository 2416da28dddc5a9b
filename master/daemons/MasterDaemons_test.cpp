// Quivr_master itself with stand-in daemons (qv_fake_daemon) in its slots:
// it starts them with their arguments, restarts one that died, restarts
// them all on SIGINT, stops the one a reread removes and all on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "MailSink.h"
#include "MasterRunTest.h"

namespace qvharness {
namespace {

class MasterDaemonsTest : public MasterRunTest {
protected:
    MasterDaemonsTest() : sink(QV_MAIL_CAPTURE, tree.path("mail")) { config.set("MAIL_PROGRAM", sink.program()); }

    // The pids of each start the stand-in of `kind` journaled, and the
    // arguments of the last.
    std::vector<pid_t> starts(const std::string& kind, std::string* args = nullptr, pid_t* group = nullptr) {
        std::vector<pid_t> pids;
        std::istringstream lines(journalOf(kind));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string start, pid_word, pgid_word, args_word;
            long pid = 0, pgid = 0;
            if (!(words >> start >> pid_word >> pid >> pgid_word >> pgid >> args_word) || start != "start") continue;
            pids.push_back(static_cast<pid_t>(pid));
            if (group) *group = static_cast<pid_t>(pgid);
            if (args) std::getline(words, *args);
        }
        return pids;
    }
    bool waitForStarts(const std::string& kind, size_t n) {
        return waitUntil([&] { return starts(kind).size() >= n; }, 20000);
    }
    int count(const std::string& kind, const std::string& line) {
        std::istringstream lines(journalOf(kind));
        std::string l;
        int n = 0;
        while (std::getline(lines, l))
            if (l == line) n++;
        return n;
    }

    MailSink sink;
};

TEST_F(MasterDaemonsTest, StartsRestartsAndStopsItsDaemons) {
    ASSERT_TRUE(sink.ok());
    pid_t master = startServing();
    ASSERT_TRUE(waitForStarts("SCHEDD", 1)) << allText();
    ASSERT_TRUE(waitForStarts("STARTD", 1)) << allText();
    std::string comm = tree.root() + "/communication";
    std::string args;
    pid_t group = 0;
    pid_t schedd = starts("SCHEDD", &args, &group)[0];
    EXPECT_EQ(" -f -c " + comm, args);
    // Each leads a process group of its own.
    EXPECT_EQ(schedd, group);
    starts("STARTD", &args);
    EXPECT_EQ(" -f -c " + comm, args);

    // Killed by SIGSEGV: started again, and the administrators hear of it.
    ASSERT_EQ(0, kill(schedd, SIGSEGV));
    ASSERT_TRUE(waitForStarts("SCHEDD", 2)) << allText();
    ASSERT_TRUE(sink.waitForMessages(1, 20000)) << allText();
    EXPECT_EQ(0u, sink.messages()[0].body().find("\"Quivr_schedd\" on \"hostA\" died due to signal 11"))
        << sink.messages()[0].body();

    // SIGINT: all stopped and started anew; the master and its port stay.
    std::vector<pid_t> startd_before = starts("STARTD");
    ASSERT_TRUE(programs.signal(master, SIGINT));
    ASSERT_TRUE(waitForStarts("SCHEDD", 3)) << allText();
    ASSERT_TRUE(waitForStarts("STARTD", 2)) << allText();
    EXPECT_NE(startd_before.back(), starts("STARTD").back());
    EXPECT_EQ(1, count("STARTD", "end"));
    EXPECT_TRUE(programs.running(master));
    EXPECT_TRUE(portListening(address(), MASTER_STREAM_PORT));

    // A reread that takes the start daemon off this machine stops it alone.
    config.setMachineLines("hostA", {"startd_runs_here = false"});
    ASSERT_NO_FATAL_FAILURE(reconfigure(master));
    EXPECT_TRUE(waitUntil([&] { return count("STARTD", "end") == 2; }, 20000)) << allText();
    EXPECT_TRUE(waitUntil([&] { return count("SCHEDD", "signal 1") == 1; }, 20000)) << journalOf("SCHEDD");
    EXPECT_EQ(3u, starts("SCHEDD").size());

    // SIGTERM: the daemons end, then the master with 0.
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
    EXPECT_EQ(count("SCHEDD", "end"), 2) << journalOf("SCHEDD");
}

// The pid the master logged for the daemon `name` ("<name> started, pid =
// <pid>"), 0 before it did.
pid_t startedPid(const std::string& log, const std::string& name) {
    std::string marker = name + " started, pid = ";
    size_t at = log.rfind(marker);
    return at == std::string::npos ? 0 : (pid_t)atol(log.c_str() + at + marker.size());
}

// Whether `pid` still runs (a zombie has ended).
bool alive(pid_t pid) {
    std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The real job-queue daemon and resource manager take the master's arguments
// and, once their master is killed, end in order at their next orphan check.
TEST_F(MasterDaemonsTest, DaemonsWhoseMasterWasKilledEnd) {
    config.set("SCHEDD", QV_SCHEDD);
    config.set("SCHEDD_LOG", tree.log() + "/schedd.log");
    config.set("SCHEDD_INTERVAL", "1");
    config.set("RESOURCE_MGR", QV_RESOURCE_MGR);
    config.set("RESOURCE_MGR_LOG", tree.log() + "/resmgr.log");
    config.set("RESOURCE_MGR_LIST", "hostA");
    config.set("SPOOL", tree.spool());
    config.set("QUEUE_RETRY_DELAY", "20");
    config.set("QUEUE_RETRY_MAX_DELAY", "200");
    config.setMachineLines("hostA", {"startd_runs_here = false"});
    pid_t master = startServing();
    pid_t schedd = 0, resmgr = 0;
    ASSERT_TRUE(waitUntil([&] {
        schedd = startedPid(log.text(), "Quivr_schedd");
        resmgr = startedPid(log.text(), "Quivr_resource_mgr");
        return schedd > 0 && resmgr > 0;
    }, 20000)) << allText();
    ASSERT_TRUE(waitForPort(address(), 9605, 20000)) << allText() << readWhole(tree.log() + "/schedd.log");
    ASSERT_TRUE(waitForPort(address(), 9618, 20000)) << allText() << readWhole(tree.log() + "/resmgr.log");

    ASSERT_TRUE(programs.signal(master, SIGKILL));
    EXPECT_EQ(ChildPrograms::SIGNALLED + SIGKILL, programs.wait(master, 20000));
    EXPECT_TRUE(waitUntil([&] { return !alive(schedd) && !alive(resmgr); }, 60000))
        << readWhole(tree.log() + "/schedd.log") << readWhole(tree.log() + "/resmgr.log");
    for (const char* daemon_log : {"/schedd.log", "/resmgr.log"})
        EXPECT_NE(std::string::npos, readWhole(tree.log() + daemon_log).find("is orphaned! Exiting...")) << daemon_log;
}

}  // namespace
}  // namespace qvharness
