// The heartbeat of an interactive job against a stand-in for its
// submitting process: a listener of the test's loopback block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakePeer.h"
#include "HeartbeatTimer.h"
#include "LoopbackBlock.h"
#include "ScheddJob.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/HostMap.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "support/WaitUntil.h"

namespace {

using qvharness::FakePeer;
using qvharness::LoopbackBlock;
using qvharness::waitUntil;

// Gives each test a host "api" in its own loopback block and loads the matching host map into the
// shared HostMap. The tests call IntervalAction themselves instead of waiting a minute for the
// timer.
class HeartbeatTest : public ::testing::Test {
protected:
    HeartbeatTest() : block(LoopbackBlock::currentTestName()) {
        block.addHost("api");
        std::string map = dir.path("hosts");
        block.writeHostMap(map);
        HostMap::theHostMap().load(map.c_str());
    }

    // An interactive job submitted from "api", listening on `port`.
    ScheddJob* record(const char* id, int port) {
        WmJob* job = static_cast<WmJob*>(Job::allocate());
        job->get_ref("test");
        job->id(id);
        // HeartbeatTimer reads host, id, port and submission time once, in its constructor, so
        // they are set before the ScheddJob is made.
        job->submitHost("api");
        job->apiPort(port);
        job->submitTime(1700000000);
        job->step_type = Job::INTERACTIVE;
        Step* step = Step::allocate();
        step->id((std::string(id) + ".0").c_str());
        step->stepVars()->checkpoint(StepVars::CHECKPOINT_NO);
        job->addStep(step);
        ScheddJob* sj = new ScheddJob(job);
        sj->get_jobRef("test");
        // Drops the reference taken above; the caller is left with the one on the ScheddJob and
        // gives it back with rel_jobRef.
        job->rel_ref("test");
        return sj;
    }

    // Declared before block, so the directory with the host map is destroyed after it.
    ScratchDir dir;
    LoopbackBlock block;
};

TEST_F(HeartbeatTest, AListeningProcessIsProbedAndTheIntervalGrows) {
    FakePeer api(block, "api");
    ASSERT_TRUE(api.listen(0)) << api.address() << " " << strerror(errno);
    ScheddJob* sj = record("beat.1", api.port());
    ASSERT_NE(nullptr, sj->heartbeat_timer);
    HeartbeatTimer& timer = *sj->heartbeat_timer;
    EXPECT_EQ(HeartbeatTimer::FIRST_INTERVAL_MS, timer.getInterval());
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG | D_CATALOG | 0x8);
    // The pairs 14/15, 29/30 and 41/42 sit on either side of each change, and 50 shows that the
    // interval stops growing.
    struct {
        int count;
        int interval;
    } growth[] = {{14, 60000}, {15, 120000}, {29, 120000}, {30, 300000}, {41, 300000}, {42, 600000},
                  {50, 600000}};
    for (auto& g : growth) {
        while (timer.count() < g.count) timer.IntervalAction();
        EXPECT_EQ(g.interval, timer.getInterval()) << "at count " << g.count;
    }
    EXPECT_EQ(0, captured.log().count("Delaying"));
    // Going from count 1 to 50 takes 49 probes. The peer may accept a connection after the probe
    // has returned, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return api.connectionsAccepted() >= 49; }, 10000));
    sj->rel_jobRef("test");
}

TEST_F(HeartbeatTest, AGoneProcessGetsThreeAttemptsThenItsJobIsCompleted) {
    // A port of the block nobody listens on.
    FakePeer closed(block, "api");
    // Listening first yields a usable port number; after stop() the probes find no listener on it.
    ASSERT_TRUE(closed.listen(0));
    int port = closed.port();
    closed.stop();
    ScheddJob* sj = record("gone.1", port);
    CapturedDefault captured(D_ALWAYS | D_CATALOG | 0x8 | D_JOB);
    // Takes about 3 seconds, since both pauses are slept on this thread; the retry lines are
    // therefore in the log when it returns.
    sj->heartbeat_timer->IntervalAction();
    std::string log = captured.log().all();
    EXPECT_NE(std::string::npos, log.find("Delaying 1 seconds and retrying ...")) << log;
    EXPECT_NE(std::string::npos, log.find("Delaying 2 seconds and retrying ...")) << log;
    EXPECT_NE(std::string::npos,
              log.find("HEARTBEAT: API Process not responding. Job gone.1 submission time"));
    // The completion runs on its own thread, so its line may come later. record() never files the
    // job with the daemon, so the command ends at the lookup, and the line shows that the id
    // reached it.
    EXPECT_TRUE(waitUntil(
        [&] { return captured.log().count("CompleteJobCmd: Cannot find ScheddJob for job gone.1.") == 1; },
        5000))
        << captured.log().all();
    sj->rel_jobRef("test");
}

TEST_F(HeartbeatTest, AJobWithoutAnIdWaitsAnHour) {
    ScheddJob* sj = record("", 1);
    ASSERT_NE(nullptr, sj->heartbeat_timer);
    sj->heartbeat_timer->IntervalAction();
    EXPECT_EQ(HeartbeatTimer::NO_JOB_INTERVAL_MS, sj->heartbeat_timer->getInterval());
    // The empty id is caught before the probe, so nothing is counted and port 1 is not tried.
    EXPECT_EQ(1, sj->heartbeat_timer->count());
    sj->rel_jobRef("test");
}

}  // namespace
