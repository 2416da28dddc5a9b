// The start daemon information to the central manager at a real resource
// manager: fake start daemons report (20), a fake collector on the central
// manager's host journals the 228 transfers (no answer). The central
// manager's version is learned from a header of its machine.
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

const int COLLECTOR_PORT = 9612;

bool holds(const std::string& bytes, const char* text) { return bytes.find(text) != std::string::npos; }

class ResMgrStartdInfoToCmTest : public ResMgrDaemonTest {
protected:
    ResMgrStartdInfoToCmTest() {
        config.setMachines({"hostA"});
        for (const char* h : {"hostB", "hostC", "hostD", "hostM"}) block.addHost(h);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND D_MACHINE");
        config.set("CENTRAL_MANAGER_LIST", "hostM");
        config.setStanza("rack1", {"type = machine_group"});
        for (const char* h : {"hostB", "hostC", "hostD"})
            config.setStanza(h, {"type = machine", "machine_group = rack1"});
        config.setStanza("hostM", {"type = machine"});
        // After the hosts are on the block: a peer takes its address when made.
        collector.reset(new FakePeer(block, "hostM"));
        collector->answer(ForwardStartdInfoTransaction, FakePeer::Reply::none());
    }

    bool report(const std::string& host, const Report& r = Report()) {
        FakePeer startd(block, host);
        return startd.connect(address(), RESMGR_STREAM_PORT) &&
               startd.send(StartdInfoTransaction, Body().opaque(startdRecord(host, r)), resdHeader()) &&
               startd.sendEndOfTransmission();
    }
    std::vector<Received> transfers() const { return receivedOf(*collector, ForwardStartdInfoTransaction); }
    int count(const std::string& text) { return (int)log.count(text); }
    bool waitForCount(const std::string& text, int n, int ms = 10000) {
        return waitUntil([&] { return count(text) >= n; }, ms);
    }

    std::unique_ptr<FakePeer> collector;
};

// A central manager at 220 takes the transfer. A burst of reports gives
// one, at the second tick after its last; it holds the groups and the
// machines that reported, not one that never did. A later transfer holds
// only what changed since.
TEST_F(ResMgrStartdInfoToCmTest, ABurstGivesOneTransferOfWhatChanged) {
    ASSERT_TRUE(collector->listen(COLLECTOR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(centralManagerSpeaks("hostM", 220));
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; i++) ASSERT_TRUE(report(i % 2 ? "hostC" : "hostB"));
    bool quick = std::chrono::steady_clock::now() - began < std::chrono::milliseconds(500);
    ASSERT_TRUE(waitUntil([&] { return !transfers().empty(); }, 15000)) << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // A burst slower than a tick may be cut in two; a quick one never is.
    if (quick) {
        EXPECT_EQ(1u, transfers().size()) << log.text();
    }
    std::string first = wireBytes(transfers()[0]);
    EXPECT_TRUE(holds(first, "rack1"));
    EXPECT_TRUE(holds(first, "hostB"));
    EXPECT_TRUE(holds(first, "hostC"));
    EXPECT_TRUE(holds(first, "END"));
    EXPECT_FALSE(holds(first, "hostD")) << "its start daemon never reported";

    const size_t before = transfers().size();
    Report busy;
    busy.state = "Busy";
    ASSERT_TRUE(report("hostC", busy));
    ASSERT_TRUE(waitUntil([&] { return transfers().size() > before; }, 15000)) << log.text();
    std::string later = wireBytes(transfers().back());
    EXPECT_TRUE(holds(later, "hostC")) << log.text();
    EXPECT_TRUE(holds(later, "Busy"));
    EXPECT_FALSE(holds(later, "hostB")) << "nothing changed there";
}

// A collector nobody listens for: three attempts, each after every machine
// was marked changed, then the transfer is dropped.
TEST_F(ResMgrStartdInfoToCmTest, AFailingTransferIsTriedThreeTimes) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(centralManagerSpeaks("hostM", 230));
    ASSERT_TRUE(report("hostB"));
    ASSERT_TRUE(waitForCount("FORWARD_STARTD_INFO: the transfer to the central manager failed; 0 attempts left.", 1,
                             15000))
        << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(3, count("FORWARD_STARTD_INFO: the transfer to the central manager failed;"));
    EXPECT_EQ(3, count("every machine of every machine group is marked changed."));
}

}  // namespace
}  // namespace qvharness
