// The job-queue daemons at a real resource manager: fake job-queue daemons
// of the test's block reset (22), report (19) and shut down (24); a fake
// master asks for the active ones (14). What comes back, what the keys file
// keeps across a restart, and the up and down lines and records.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ResMgrDaemonTest.h"
#include "support/WaitUntil.h"
#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"

namespace qvharness {
namespace {

enum { RUNNING = 0, DRAINING = 2 };

// A job-queue daemon's own machine record as it codes it for us (19).
std::vector<unsigned char> machineRecord(const std::string& host, int state, int fenced = 0) {
    QvMachine machine;
    machine.setName(host.c_str());
    machine.schedd_state = state;
    machine.set_schedd_fenced(fenced);
    datum data{nullptr, 0};
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(routeWord(QV_XactSchedd, QV_XactResd, ScheddInfoTransaction));
        EXPECT_EQ(1, machine.route(stream));
        EXPECT_EQ(1, stream.close());
    }
    std::vector<unsigned char> bytes(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

Header toResd() {
    Header h;
    h.destination = QV_XactResd;
    return h;
}

class ResMgrScheddsTest : public ResMgrDaemonTest {
protected:
    ResMgrScheddsTest() {
        config.setMachines({"hostA"});
        config.setStanza("hostB", {"type = machine", "schedd_host = true"});
        config.setStanza("hostC", {"type = machine"});
        config.set("RAS_LOG_DIRECTORY", tree.log());
    }

    // One reset from `host`: the start it was answered, NO_ACK for none.
    int reset(const std::string& host, int wait_ms = 10000) {
        FakePeer schedd(block, host);
        schedd.setTimeout(wait_ms);
        if (!schedd.connect(address(), RESMGR_STREAM_PORT)) return -2;
        if (!schedd.send(ScheddResetCmd, Body(), toResd())) return -3;
        return schedd.ack();
    }

    bool report(const std::string& host, int state, int fenced = 0) {
        FakePeer schedd(block, host);
        return schedd.connect(address(), RESMGR_STREAM_PORT) &&
               schedd.send(ScheddInfoTransaction, Body().opaque(machineRecord(host, state, fenced)),
                           toResd()) &&
               schedd.sendEndOfTransmission();
    }

    bool shutdown(const std::string& host) {
        FakePeer schedd(block, host);
        return schedd.connect(address(), RESMGR_STREAM_PORT) &&
               schedd.send(ScheddShutdownCmd, Body(), toResd()) && schedd.sendEndOfTransmission();
    }

    int count(const std::string& text) { return (int)log.count(text); }
    bool waitForCount(const std::string& text, int n, int ms = 10000) {
        return waitUntil([&] { return count(text) >= n; }, ms);
    }

    void restart() {
        ASSERT_TRUE(programs.signal(daemon, SIGTERM));
        ASSERT_EQ(0, exitStatus());
        master_first = false;  // it listens still
        ASSERT_NO_FATAL_FAILURE(startServing());
    }
};

TEST_F(ResMgrScheddsTest, EachResettingHostKeepsItsOwnRangeAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    EXPECT_EQ(0x10000, reset("hostB"));
    EXPECT_EQ(0x20000, reset("hostC"));
    EXPECT_EQ(0x10000, reset("hostB"));
    // The range is answered before the reset is applied: wait for its lines.
    EXPECT_TRUE(waitForCount("Schedd on machine hostB is up", 1));
    EXPECT_TRUE(waitForCount("New Send All Command queued for machine hostB", 1));
    EXPECT_EQ(1, count("Schedd on machine hostB is up"));
    EXPECT_EQ(1, count("New Send All Command queued for machine hostB"));
    EXPECT_TRUE(std::ifstream(tree.spool() + "/keys").good());

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(0x20000, reset("hostC"));
    EXPECT_EQ(0x10000, reset("hostB"));
}

TEST_F(ResMgrScheddsTest, AFencedHostIsNotAnsweredAndNotMarkedUp) {
    config.setStanza("hostC", {"type = machine", "schedd_fenced = true"});
    ASSERT_NO_FATAL_FAILURE(startServing());
    EXPECT_EQ(FakePeer::NO_ACK, reset("hostC", 2000));
    EXPECT_TRUE(waitForCount("ScheddReset command for \"hostC\" discarded. Schedd has been fenced.", 1));
    EXPECT_EQ(0, count("Schedd on machine hostC is up"));
    EXPECT_EQ(0, count("hostC\" requests JobKeySet"));
    // Its range is not taken: the next host gets the first.
    EXPECT_EQ(0x10000, reset("hostB"));
}

// Reports in order, each with what the log then holds.
TEST_F(ResMgrScheddsTest, ReportsAndShutdownsMarkTheDaemonUpAndDown) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The RAS records are written once the module's file is open.
    ASSERT_TRUE(waitUntil([&] { return std::ifstream(tree.log() + "/RM.RAS").good(); }, 20000));
    struct Step {
        const char* name;
        std::function<bool()> act;
        const char* line;  // the line that shows it was applied
        int ups, downs;    // "is up" and "is down" lines of hostB so far
    } steps[] = {
        {"running while down marks it up", [&] { return report("hostB", RUNNING); },
         "SCHEDD update for \"hostB\"", 1, 0},
        {"running while up changes nothing", [&] { return report("hostB", RUNNING); },
         "SCHEDD update for \"hostB\"", 1, 0},
        {"draining while up marks it down", [&] { return report("hostB", DRAINING); },
         "Schedd on machine hostB is down", 1, 1},
        {"a reset marks it up again", [&] { return reset("hostB") == 0x10000; },
         "Schedd on machine hostB is up", 2, 1},
        {"a shutdown of an up daemon marks it down", [&] { return shutdown("hostB"); },
         "@@@ ScheddShutdown machine hostB", 2, 2},
        {"a shutdown of a down daemon changes nothing", [&] { return shutdown("hostB"); },
         "@@@ ScheddShutdown machine hostB", 2, 2},
    };
    std::map<std::string, int> seen;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        int before = count(s.line);
        ASSERT_TRUE(s.act());
        ASSERT_TRUE(waitForCount(s.line, before + 1)) << log.text();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(s.ups, count("Schedd on machine hostB is up"));
        EXPECT_EQ(s.downs, count("Schedd on machine hostB is down"));
    }
    // One record per down, about hostB, from this daemon.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::ifstream in(tree.log() + "/RM.RAS");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            size_t n = 0;
            for (size_t at = text.find("QV001000"); at != std::string::npos; at = text.find("QV001000", at + 1))
                n++;
            return n == 2 && text.find("Quivr_schedd on machine hostB is down.") != std::string::npos &&
                   text.find(":Quivr_resource_mgr") != std::string::npos;
        },
        15000));
}

TEST_F(ResMgrScheddsTest, AFencedDaemonsReportIsDroppedAndTheReportThatFencesItIsKept) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(report("hostC", RUNNING));
    ASSERT_TRUE(waitForCount("Schedd on machine hostC is up", 1));
    // The report that sets the fence is kept, and ends there.
    ASSERT_TRUE(report("hostC", DRAINING, 1));
    ASSERT_TRUE(waitForCount("SCHEDD update for \"hostC\" discarded. Schedd has been fenced.", 1));
    EXPECT_EQ(0, count("Schedd on machine hostC is down"));
    // Later reports are read into a scratch record and dropped.
    ASSERT_TRUE(report("hostC", RUNNING, 0));
    ASSERT_TRUE(waitForCount("SCHEDD update for \"hostC\" discarded. Schedd has been fenced.", 2));
    EXPECT_EQ(FakePeer::NO_ACK, reset("hostC", 2000));
    EXPECT_EQ(1, count("Schedd on machine hostC is up"));
}

TEST_F(ResMgrScheddsTest, ASighupThatFencesAnUpDaemonMarksItDownOnce) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_EQ(0x10000, reset("hostC"));
    config.setStanza("hostC", {"type = machine", "schedd_fenced = true"});
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(waitForCount("Schedd on machine hostC is down", 1)) << log.text();
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(waitForCount("Re reading config file", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1, count("Schedd on machine hostC is down"));
}

// Every reset sends the registrations again, the resource manager's own
// first (here the only one).
TEST_F(ResMgrScheddsTest, EachResetSendsTheRegistrationsWithOurOwnFirst) {
    FakePeer scheddB(block, "hostB");
    ASSERT_TRUE(scheddB.listen(9605));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_EQ(0x10000, reset("hostB"));
    ASSERT_EQ(0x10000, reset("hostB"));
    auto orders = [&] {
        std::vector<Received> got;
        for (const Received& r : scheddB.journal())
            if (!r.malformed && r.code == SchedulerRegistrationCmd) got.push_back(r);
        return got;
    };
    ASSERT_TRUE(waitUntil([&] { return orders().size() >= 2; }, 15000)) << log.text();
    for (const Received& r : orders()) {
        ASSERT_FALSE(r.body.empty());
        EXPECT_EQ(0u, r.body.back());  // REPLACE
        std::string bytes;
        for (unsigned w : r.body)
            for (int shift = 24; shift >= 0; shift -= 8) bytes += (char)((w >> shift) & 0xff);
        EXPECT_NE(std::string::npos, bytes.find("hostA")) << "our own registration";
    }
    EXPECT_EQ(1, count("Schedd on machine hostB is up"));
    EXPECT_EQ(2, count("Send QVR_JOB_MGR_UP_EVENT to all registered processes."));
}

// The master's list: public, running daemons of the configuration only.
TEST_F(ResMgrScheddsTest, TheActiveListNamesThePublicRunningDaemons) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_EQ(0x10000, reset("hostB"));
    ASSERT_EQ(0x20000, reset("hostC"));  // running, not public
    FakePeer asker(block, "hostA");
    ASSERT_TRUE(asker.connect(address(), RESMGR_STREAM_PORT));
    Header h = toResd();
    h.origin = QV_XactMaster;
    ASSERT_TRUE(asker.send(GetActiveScheddsCmd, Body(), h));
    std::vector<unsigned> words;
    ASSERT_TRUE(asker.readRecord(words));
    std::string bytes;
    for (unsigned w : words)
        for (int shift = 24; shift >= 0; shift -= 8) bytes += (char)((w >> shift) & 0xff);
    EXPECT_NE(std::string::npos, bytes.find("hostB"));
    EXPECT_EQ(std::string::npos, bytes.find("hostC"));
}

}  // namespace
}  // namespace qvharness
