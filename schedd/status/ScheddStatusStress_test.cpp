// Many status reports at once through a running Quivr_schedd: eight fake
// start daemons report on 200 stored steps (half Pending, which they run,
// half Running) while the fake central manager sends flags and priority
// orders on the same steps. Nothing waits for ever, every report is
// answered, each started step is reported running once and stored so.
#include <fcntl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ScheddDaemonTest.h"
#include "ScheddStartdReports.h"
#include "util/JobQueue.h"

namespace qvharness {
namespace {

// Each sender gets 200 / 8 = 25 steps. STEPS is even, so exactly 100 steps start Pending, and
// STEPS / 2 is the number of start reports awaited further down.
const int STEPS = 200;
const int SENDERS = 8;
const int ORDERS = 100;

class ScheddStatusStressTest : public ScheddDaemonTest {};

std::string stepId(int i) { return "hostA.1." + std::to_string(i); }
bool startsPending(int i) { return i % 2 == 0; }
// Steps change machine in pairs: 0 and 1 are on hostB, 2 and 3 on hostC, 4 and 5 on hostB again.
// Each machine therefore has both Pending and Running steps, which plain parity would not give.
std::string machineOf(int i) { return (i / 2) % 2 == 0 ? "hostB" : "hostC"; }

TEST_F(ScheddStatusStressTest, ReportsAndManagerOrdersOnTheSameStepsAllComeThrough) {
    std::vector<StepSpec> steps;
    for (int i = 0; i < STEPS; i++) {
        StepSpec spec{startsPending(i) ? Step::STATE_PENDING : Step::STATE_RUNNING, true,
                      startsPending(i) ? Status::STATE_PENDING : Status::STATE_RUNNING, false};
        spec.machines = {machineOf(i)};
        steps.push_back(spec);
    }
    ASSERT_NO_FATAL_FAILURE(storeJob(1, steps));
    negotiator.answer(JobStartedCmd, FakePeer::Reply::ack(1));
    resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 20000)) << log.text();

    // Atomic because all eight sender threads add to it. The assertion on it comes after they are
    // joined.
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < SENDERS; t++)
        senders.emplace_back([&, t] {
            // Sender 3 takes steps 3, 11, 19 and so on, so no two senders report on one step and
            // its reports go out in sequence order. The only contention on a step is with the
            // manager thread.
            for (int i = t; i < STEPS; i += SENDERS) {
                std::vector<Status::state_code> sequence =
                    startsPending(i) ? std::vector<Status::state_code>{Status::STATE_READY,
                                                                       Status::STATE_RUNNING,
                                                                       Status::STATE_SOME_RUNNING}
                                     : std::vector<Status::state_code>{Status::STATE_SOME_RUNNING,
                                                                       Status::STATE_RUNNING};
                for (Status::state_code s : sequence) {
                    int ack = sendStatusReport(block, address(), SCHEDD_STATUS, machineOf(i),
                                               stepId(i), s, 4);
                    // Either of these two answers counts as answered. Any other result adds one to
                    // the total, which must stay 0.
                    if (ack != 1 && ack != 99) refused++;
                }
            }
        });
    std::thread manager([&] {
        for (int k = 0; k < ORDERS; k++) {
            // 37 shares no factor with 200, so the 100 orders reach 100 different steps: 0, 37,
            // 74, 111, 148, 185, 22 and so on. 37 is odd and 200 even, so i has the parity of k:
            // flags go to steps that started Pending, priorities to those that started Running.
            int i = (k * 37) % STEPS;
            FakePeer cm(block, "hostB");
            cm.setTimeout(10000);
            if (!cm.connect(address(), SCHEDD_PORT)) continue;
            if (k % 2 == 0)
                cm.send(JobFlagsCmd, Body().str(stepId(i)).i32(0).i32(0).i32(0).i32(0));
            else
                cm.send(JobPrioCmd, Body().str(stepId(i)).i32(k));
            cm.ack();
            cm.sendEndOfTransmission();
            cm.closedByPeer(10000);
        }
    });
    // Both joins must come before the end of the test, since the lambdas use its local variables
    // by reference.
    for (std::thread& t : senders) t.join();
    manager.join();
    EXPECT_EQ(0, refused.load()) << log.text();

    int started = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each poll counts the whole journal again, so the sum must restart from 0. The test
            // is for equality: a step reported twice would take the count past 100 and the wait
            // would run out.
            started = 0;
            for (const Received& r : negotiator.journal()) started += !r.malformed && r.code == JobStartedCmd;
            return started == STEPS / 2;
        },
        60000))
        << started;

    // The store is read only after the daemon has exited, so nothing is still writing to it.
    EXPECT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus(60000));
    std::vector<Job*> jobs = readStore();
    ASSERT_EQ(1u, jobs.size());
    int running = 0;
    JobStepList::cursor_t cursor = nullptr;
    for (Step* step = jobs[0]->steps()->next(cursor); step != nullptr;
         step = jobs[0]->steps()->next(cursor))
        running += step->state() == Step::STATE_RUNNING;
    // All 200 are expected: the 100 that started out Running and the 100 the reports took there
    // from Pending.
    EXPECT_EQ(STEPS, running);
}

}  // namespace
}  // namespace qvharness
