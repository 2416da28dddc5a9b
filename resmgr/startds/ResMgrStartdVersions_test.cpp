// Start daemon versions to the job-queue daemons at a real resource
// manager: fake start daemons report (20), fake job-queue daemons listen
// for 228 and reset (22) or ask (234). The version gates go by each
// machine's last known version, learned from the headers it sent.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ResMgrDaemonTest.h"
#include "StartdReportRecord.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

const int SCHEDD_PORT = 9605;

class ResMgrStartdVersionsTest : public ResMgrDaemonTest {
protected:
    ResMgrStartdVersionsTest() {
        config.setMachines({"hostA"});
        for (const char* h : {"hostB", "hostC", "hostD", "hostE"}) {
            block.addHost(h);
            config.setStanza(h, {"type = machine"});
        }
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND D_MACHINE");
        // After the hosts are on the block: a peer takes its address when made.
        b.reset(new FakePeer(block, "hostB"));
        e.reset(new FakePeer(block, "hostE"));
    }

    bool report(const std::string& host) {
        FakePeer startd(block, host);
        return startd.connect(address(), RESMGR_STREAM_PORT) &&
               startd.send(StartdInfoTransaction, Body().opaque(startdRecord(host, Report())), resdHeader()) &&
               startd.sendEndOfTransmission();
    }
    int reset(const std::string& host, int version = QV_PROTOCOL_VERSION) {
        FakePeer schedd(block, host);
        if (!schedd.connect(address(), RESMGR_STREAM_PORT) || !schedd.send(ScheddResetCmd, Body(), resdHeader(version)))
            return -1;
        return schedd.ack();
    }
    bool ask(const std::string& host) {
        FakePeer schedd(block, host);
        return schedd.connect(address(), RESMGR_STREAM_PORT) && schedd.send(QueryMachineVersionCmd, Body(), resdHeader()) &&
               schedd.sendEndOfTransmission();
    }
    static std::vector<Received> versions(const FakePeer& schedd) {
        return receivedOf(schedd, ForwardStartdInfoTransaction);
    }
    int count(const std::string& text) { return (int)log.count(text); }
    bool waitForCount(const std::string& text, int n, int ms = 10000) {
        return waitUntil([&] { return count(text) >= n; }, ms);
    }
    void startWithTwoStartDaemons() {
        ASSERT_TRUE((*b).listen(SCHEDD_PORT));
        ASSERT_TRUE((*e).listen(SCHEDD_PORT));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(report("hostC"));
        ASSERT_TRUE(report("hostD"));
        ASSERT_TRUE(waitForCount("Marking startd available in machine object for", 2)) << log.text();
    }

    std::unique_ptr<FakePeer> b, e;
};

// A reset gives the resetting daemon every available start daemon with
// its version; a daemon at 219 gets nothing.
TEST_F(ResMgrStartdVersionsTest, AResetSendsTheFullListFrom220On) {
    ASSERT_NO_FATAL_FAILURE(startWithTwoStartDaemons());
    ASSERT_NE(-1, reset("hostB"));
    ASSERT_TRUE(waitUntil([&] { return versions((*b)).size() >= 1; }, 15000)) << log.text();
    std::string body = wireBytes(versions((*b))[0]);
    EXPECT_NE(std::string::npos, body.find("hostC"));
    EXPECT_NE(std::string::npos, body.find("hostD"));
    EXPECT_EQ(std::string::npos, body.find("hostE")) << "no start daemon there";

    ASSERT_NE(-1, reset("hostE", 219));
    ASSERT_TRUE(waitForCount("Forwarding startd update info to schedd on machine hostE", 1)) << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The queue opens the transaction; no list follows.
    for (const Received& r : versions(*e)) EXPECT_EQ(std::string::npos, wireBytes(r).find("hostC"));
    EXPECT_EQ(1, count("FORWARD_STARTD_INFO: the job-queue daemon speaks version 219: nothing sent."));
    EXPECT_EQ(1u, versions((*b)).size()) << "the other daemon's reset is not for hostB";
}

// A question (234) is answered to the asker only, in full each time.
TEST_F(ResMgrStartdVersionsTest, AQuestionIsAnsweredToTheAskerOnly) {
    ASSERT_NO_FATAL_FAILURE(startWithTwoStartDaemons());
    ASSERT_NE(-1, reset("hostB"));
    ASSERT_NE(-1, reset("hostE"));
    ASSERT_TRUE(waitUntil([&] { return versions((*b)).size() >= 1 && versions((*e)).size() >= 1; }, 15000))
        << log.text();
    ASSERT_TRUE(ask("hostB"));
    ASSERT_TRUE(waitUntil([&] { return versions((*b)).size() >= 2; }, 15000)) << log.text();
    std::string body = wireBytes(versions((*b))[1]);
    EXPECT_NE(std::string::npos, body.find("hostC"));
    EXPECT_NE(std::string::npos, body.find("hostD"));
    EXPECT_EQ(1, count("Got QueryMachineVersion command from hostB"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(1u, versions((*e)).size());
}

// The forwards: with a central manager at 230, a burst of reports is
// forwarded; the running daemon gets the newly available start daemons
// once, and the next forward has none to send; without a running daemon
// the list is emptied all the same.
TEST_F(ResMgrStartdVersionsTest, ABurstGivesOneForwardWithTheNewStartDaemonsOnce) {
    config.set("CENTRAL_MANAGER_LIST", "hostD");
    ASSERT_TRUE((*b).listen(SCHEDD_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(centralManagerSpeaks("hostD", QV_PROTOCOL_VERSION));
    ASSERT_NE(-1, reset("hostE"));  // up, but nobody listens there
    ASSERT_TRUE(report("hostC"));
    ASSERT_TRUE(waitForCount("Forwarding startd version to schedd daemons", 1, 15000)) << log.text();
    ASSERT_NE(-1, reset("hostB"));
    ASSERT_TRUE(waitUntil([&] { return versions(*b).size() >= 1; }, 15000)) << log.text();
    const int forwards = count("Forwarding startd version to schedd daemons");
    for (int i = 0; i < 10; i++) ASSERT_TRUE(report(i % 2 ? "hostC" : "hostD"));
    ASSERT_TRUE(waitForCount("Forwarding startd version to schedd daemons", forwards + 1, 15000)) << log.text();
    ASSERT_TRUE(waitUntil([&] { return versions(*b).size() >= 2; }, 15000)) << log.text();
    // On a slow machine the burst can straddle a tick and give a second
    // forward; that one has nothing new, so the daemon hears nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(2u, versions(*b).size());
    std::string fresh = wireBytes(versions(*b)[1]);
    EXPECT_NE(std::string::npos, fresh.find("hostD")) << "newly available";
    EXPECT_EQ(std::string::npos, fresh.find("hostC")) << "sent with the first forward";
}

}  // namespace
}  // namespace qvharness
