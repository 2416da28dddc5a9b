// Hold requests to the central manager, and the per-step order base's
// cancel guard, in one process (the environment of
// ScheddStepReports_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ObjectWords.h"
#include "OutboundStepTransAction.h"
#include "ScheddReportingDaemon.h"
#include "fwork/AllCommands.h"
#include "job/QvHoldParms.h"
#include "support/CapturePrinter.h"
#include "thread/Thread.h"

using namespace qvharness;

namespace {

// The first goes through holdStep with a filed step, the other two through holdJob with an id.
enum HoldCall { HOLD_STEP, HOLD_JOB_FILED, HOLD_JOB_UNKNOWN };

// One hold request and whether it must reach the central manager. cm_known false takes the central
// manager away while the request is made.
struct HoldCase {
    const char* name;
    HoldCall call;
    const char* scheduler;  // of the filed job
    bool cm_known;
    bool sent;
};

// Found by GoogleTest through the type's namespace, so that a failure shows the case's name
// instead of the struct's bytes.
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class ScheddHoldTest : public ::testing::TestWithParam<HoldCase> {};

// Makes one hold request, then a marker hold that is expected in every case. Since the marker
// arrives last, a request that was dropped shows up as a journal with the marker alone, without
// waiting out a timeout.
TEST_P(ScheddHoldTest, OnlyTheOwnSchedulersStepsAndJobsAreHeld) {
    const HoldCase& c = GetParam();
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    cm->answer(HoldCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(listen(*cm));
    FiledStep filed(50, Step::STATE_RUNNING, c.scheduler);
    ASSERT_NE(nullptr, filed.ss);
    if (!c.cm_known) wm().reset_cm_queues(nullptr);
    string job_id(c.call == HOLD_JOB_UNKNOWN ? "reports.59" : "reports.50");
    if (c.call == HOLD_STEP) {
        // holdStep is called with the step lock held; holdJob below gets an id and no lock.
        filed.ss->Lock("test");
        wm().holdStep(filed.ss, QV_HOLD_SYSTEM);
        filed.ss->UnLock("test");
    } else {
        wm().holdJob(job_id, QV_HOLD_REL_MOVE_JOB);
    }
    // Put back before the marker is queued, or the marker would have no central manager to go to.
    if (!c.cm_known) wm().reset_cm_queues(centralManager());
    // A marker behind it: once it is there, whatever came before it is too.
    string marker("reports.marker");
    wm().holdJob(marker, QV_HOLD_USER);
    // Two orders when the hold is sent, the marker alone when it is not.
    ASSERT_TRUE(waitUntil([&] { return countOf(*cm, HoldCmd) == (c.sent ? 2 : 1); }, 10000));
    std::vector<Received> holds;
    for (const Received& r : cm->journal())
        if (r.code == HoldCmd) holds.push_back(r);
    ASSERT_EQ(c.sent ? 2u : 1u, holds.size());
    // The marker must be the last one, which also confirms that the orders arrived in the order
    // they were made.
    EXPECT_TRUE(carriesText(holds.back().body, "reports.marker"));
    if (c.sent) {
        // A step hold carries the step's own id, a job hold the job id, such as reports.50.
        std::string named = c.call == HOLD_STEP ? filed.id : std::string(job_id.c_str());
        EXPECT_TRUE(carriesText(holds[0].body, named));
    }
}

// The unknown job reports.59 has no scheduler to judge by and is still sent; without a central
// manager the same request is dropped, leaving the marker as the single order.
INSTANTIATE_TEST_SUITE_P(
    Holds, ScheddHoldTest,
    ::testing::Values(
        HoldCase{"AStepOfTheOwnScheduler", HOLD_STEP, OWN, true, true},
        HoldCase{"AStepOfAnOutsideScheduler", HOLD_STEP, "other_scheduler", true, false},
        HoldCase{"AJobOfTheOwnScheduler", HOLD_JOB_FILED, OWN, true, true},
        HoldCase{"AJobOfAnOutsideScheduler", HOLD_JOB_FILED, "other_scheduler", true, false},
        HoldCase{"AnUnknownJobWithACentralManager", HOLD_JOB_UNKNOWN, OWN, true, true},
        HoldCase{"AnUnknownJobWithoutOne", HOLD_JOB_UNKNOWN, OWN, false, false}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

// The fake hangs up instead of acknowledging, so each attempt fails while waiting for the answer.
// Five failures are retried and the sixth ends it, which the log line and the journal must both
// show as 6.
TEST(ScheddHoldRetryTest, AHoldThatFailsSixTimesIsGivenUp) {
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    cm->answer(HoldCmd, FakePeer::Reply::hangUp());
    ASSERT_TRUE(listen(*cm));
    CapturedDefault captured(D_ALWAYS);
    FiledStep filed(51, Step::STATE_RUNNING);
    ASSERT_NE(nullptr, filed.ss);
    filed.ss->Lock("test");
    wm().holdStep(filed.ss, QV_HOLD_USER);
    filed.ss->UnLock("test");
    const char* given_up =
        "SCHEDD_HOLD: Step reports.51.0 tried to send to central manager 6 times. Giving up.";
    ASSERT_TRUE(waitUntil([&] { return captured.log().count(given_up) == 1; }, 10000))
        << captured.log().all();
    EXPECT_EQ(6, countOf(*cm, HoldCmd));
    // Dropped: the queue is free for what follows.
    EXPECT_TRUE(waitUntil([] { return wm().negotiatorQueue()->size() == 0; }, 10000));
}

// An order that records each cancel_requeue and whether the calling thread
// held the step lock for it.
class RecordingOrder : public OutboundStepTransAction {
public:
    // Built with REQUEUE, so that a failed attempt keeps the order queued until something cancels
    // it.
    RecordingOrder(ScheddStep* ss, std::atomic<int>& calls, std::atomic<int>& locked)
        : OutboundStepTransAction(HoldCmd, SockStream, ss, REQUEUE), calls(calls), locked(locked) {}
    void do_command() override { status = 0; }
    void cancel_requeue() override {
        // Counted before calls: a test that has seen calls reach 1 can then read the final value
        // of locked.
        if (ss->step->holdsStepLock(Thread::currentThreadId())) locked++;
        calls++;
    }

private:
    // The test's own counters, held by reference, so they must outlive the calls made on the
    // order.
    std::atomic<int>& calls;
    std::atomic<int>& locked;
};

enum CancelPath { STEP_PURGE, MACHINE_PURGE };

class ScheddCancelGuardTest : public ::testing::TestWithParam<CancelPath> {};

TEST_P(ScheddCancelGuardTest, ACancelledOrderRecordsItsLossOnceUnderTheStepLock) {
    // Job 60 for the step purge, 61 for the machine purge, so the two runs do not share an id.
    FiledStep filed(60 + (int)GetParam(), Step::STATE_RUNNING);
    ASSERT_NE(nullptr, filed.ss);
    std::atomic<int> calls{0}, locked{0};
    // Nobody listens there: the order is retried until it is cancelled.
    Machine* unreachable = Machine::get_machine("hostC");
    ASSERT_EQ(1, Machine::queueTransaction(unreachable, "unreachable", block().port() + 1,
                                           new RecordingOrder(filed.ss, calls, locked), SockStream,
                                           0));
    // The queued order is registered with its step; the count falling back to 0 is what the end of
    // the test waits for.
    EXPECT_EQ(1, filed.ss->activeTransActionCount());
    // The step purge is called with the step lock already held. The machine purge is called
    // without it, so there the lock has to be taken on the way to cancel_requeue.
    if (GetParam() == STEP_PURGE) {
        filed.ss->Lock("test");
        filed.ss->purgeTransActions();
        filed.ss->UnLock("test");
    } else {
        unreachable->cancelTransactions();
    }
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }, 10000));
    EXPECT_EQ(1, locked.load());
    EXPECT_TRUE(waitUntil([&] { return filed.ss->activeTransActionCount() == 0; }, 10000));
    // Looked at again once the step has let go of the order, to catch a second cancel_requeue.
    EXPECT_EQ(1, calls.load());
}

INSTANTIATE_TEST_SUITE_P(Paths, ScheddCancelGuardTest,
                         ::testing::Values(STEP_PURGE, MACHINE_PURGE),
                         [](const ::testing::TestParamInfo<CancelPath>& info) {
                             return std::string(info.param == STEP_PURGE ? "ThroughTheStepPurge"
                                                                         : "ThroughTheMachinePurge");
                         });

}  // namespace
