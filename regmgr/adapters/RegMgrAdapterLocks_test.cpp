// The adapter status table under concurrent use: adapter lists applied as
// fast as one a millisecond while other threads take the machine out of
// monitoring (201), send heartbeats, reset them (193), dump the table and
// run the status ticks, which declare the silent interfaces down.
// All of them together must neither deadlock nor race, and leave the
// counts equal to the statuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RegMgrAdapterTest.h"
#include "support/CapturePrinter.h"
#include "support/WaitUntil.h"

namespace {

using namespace qvharness;

TEST_F(RegMgrAdapterTest, ListsLeavingsHeartbeatsResetsAndTicksTogetherNeitherDeadlockNorRace) {
    ASSERT_TRUE(startds.listen("hostC"));
    ASSERT_TRUE(startds.listen("hostD"));
    // The dumps run too: they read the machines after the table.
    CapturedDefault log(D_JOB);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto running = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::atomic<int> finished{0};
    std::atomic<int> lists{0};
    std::vector<std::thread> threads;
    // The adapter lists: at most one a millisecond, as a start daemon could.
    threads.emplace_back([&] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; running(); i++) {
            const char* host = i % 2 ? "hostC" : "hostD";
            std::vector<ReportedAdapter> list = {plain("eth0", at(i % 2 ? 3 : 4)), plain("eth1", at(i % 2 ? 131 : 132))};
            sendAdapters(host, list);
            lists++;
            next += std::chrono::milliseconds(1);
            while (std::chrono::steady_clock::now() < next && running()) std::this_thread::yield();
        }
        finished++;
    });
    threads.emplace_back([&] {
        for (int i = 0; running(); i++) {
            leaveMonitoring(i % 2 ? "hostC" : "hostD");
            std::this_thread::yield();
        }
        finished++;
    });
    threads.emplace_back([&] {
        for (int i = 0; running(); i++) {
            string name;
            regmgr().applyHeartbeats({{at(i % 2 ? 3 : 132).c_str(), 1000 + i}});
            if (i % 50 == 0) RegMgrAdapter::resetAllAdaptersHeartbeatStatus();
            if (i % 200 == 0) RegMgrAdapter::dumpAdapterStatusPath();
        }
        finished++;
    });
    threads.emplace_back([&] {
        while (running()) {
            std::vector<Watched> now = table();
            if (!now.empty()) goesDown(now[0].address);
            std::this_thread::yield();
        }
        finished++;
    });
    threads.emplace_back([&] {
        while (running()) {
            regmgr().statusTick();
            regmgr().takeStatusChanges();
        }
        finished++;
    });
    bool ended = waitUntil([&] { return finished.load() == (int)threads.size(); }, 60000);
    if (!ended) {
        // A deadlock: the threads cannot be joined.
        ADD_FAILURE() << "the threads did not end: a deadlock";
        std::abort();
    }
    for (std::thread& t : threads) t.join();
    EXPECT_GT(lists.load(), 0);
    Counts trackers = trackerCounts();
    EXPECT_EQ(statusCounts(trackers), trackers);
}

}  // namespace
