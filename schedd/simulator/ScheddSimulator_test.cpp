// Simulator mode (QV_SIMULATOR=1) through a running Quivr_schedd: the
// central manager's start order starts no machine; the step stays Idle
// until its soft wall clock limit has passed and is then removed.
#include <chrono>
#include <ctime>
#include <thread>

#include "ScheddMachinesTest.h"
#include "job/StepVars.h"

namespace qvharness {
namespace {

class ScheddSimulatedStepsTest : public ScheddMachinesTest {
protected:
    ScheddSimulatedStepsTest() {
        environment.push_back("QV_SIMULATOR=1");
        negotiator.answer(JobRemovedCmd, FakePeer::Reply::ack(1));
    }

    // The start order of step `n` of job 7 on hostC, with soft limit
    // `soft` seconds; its reply.
    int startOrder(int n, int soft) { return simulatedStartOrder("hostA.7." + std::to_string(n), soft); }

    void storeIdleSteps(int count) {
        std::vector<StepSpec> specs(count, StepSpec{Step::STATE_IDLE, false, Status::STATE_IDLE, false});
        ASSERT_NO_FATAL_FAILURE(storeJob(7, specs));
    }

    // The steps the simulator removed, in the order it removed them.
    std::vector<std::string> removedInOrder() {
        std::vector<std::string> ids;
        const std::string mark = "Running in simulator mode; removing step ";
        std::string text = log.text();
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            size_t from = at + mark.size();
            size_t end = text.find(".\n", from);
            ids.push_back(text.substr(from, end - from));
        }
        return ids;
    }
};

// The start order is answered 1 and contacts no machine; the step stays
// Idle until start plus soft limit, then ends Removed, told once.
TEST_F(ScheddSimulatedStepsTest, AStartedStepIsRemovedAtItsSoftLimitWithoutAMachine) {
    // A second step that never starts keeps the job (and so the ended
    // step) in the store.
    ASSERT_NO_FATAL_FAILURE(storeIdleSteps(2));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(1, startOrder(0, 2)) << log.text();
    EXPECT_TRUE(log.waitForLine("queueing step hostA.7.0 to time delay queue", 10000)) << log.text();
    EXPECT_EQ(0, log.count("Running in simulator mode; removing step")) << log.text();
    ASSERT_TRUE(log.waitForLine("Running in simulator mode; removing step hostA.7.0.", 20000)) << log.text();
    EXPECT_TRUE(log.waitForLine("->REMOVED(new)", 10000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return reports(JobRemovedCmd).size() == 1; }, 10000)) << log.text();
    EXPECT_EQ(0, log.count("->PENDING(new)")) << log.text();
    EXPECT_TRUE(fakes.journal("hostC").empty());
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(2u, steps.size());
    EXPECT_EQ(Step::STATE_REMOVED, steps[0]->state()) << steps[0]->stateName();
    EXPECT_EQ(Step::STATE_IDLE, steps[1]->state()) << steps[1]->stateName();
}

// Three steps started in one second with one limit end in the order of
// their ids, whatever the order of their start. A busy machine can spread
// the three orders over two seconds; such a round proves nothing and the
// next three steps try again.
TEST_F(ScheddSimulatedStepsTest, StepsDueInTheSameSecondEndInStepIdOrder) {
    const int rounds = 4;
    ASSERT_NO_FATAL_FAILURE(storeIdleSteps(3 * rounds));
    ASSERT_NO_FATAL_FAILURE(serve());
    for (int round = 0; round < rounds; round++) {
        // Early in a second, so that the three orders share it.
        for (int i = 0; i < 200 && std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds(1) >
                                       std::chrono::milliseconds(100);
             i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int first = 3 * round;
        time_t before = time(nullptr);
        for (int n : {first + 2, first, first + 1}) EXPECT_EQ(1, startOrder(n, 1)) << log.text();
        bool one_second = time(nullptr) == before;
        size_t ended = 3 * (size_t)(round + 1);
        ASSERT_TRUE(waitUntil([&] { return removedInOrder().size() == ended; }, 20000)) << log.text();
        if (!one_second) continue;
        std::vector<std::string> removed = removedInOrder();
        std::vector<std::string> expected;
        for (int n = first; n < first + 3; n++) expected.push_back("hostA.7." + std::to_string(n));
        EXPECT_EQ(expected, std::vector<std::string>(removed.end() - 3, removed.end())) << log.text();
        return;
    }
    FAIL() << "no round of three start orders fitted in one second";
}

// Users remove simulated steps around the second they are due: each step
// ends once, the daemon goes on answering and ends cleanly, and the queue
// gives back every step reference it took.
TEST_F(ScheddSimulatedStepsTest, RemovalsInTheDueSecondEndEachStepOnce) {
    config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_REFCOUNT");
    const int steps = 20;
    // One more that never starts keeps the job in the store.
    ASSERT_NO_FATAL_FAILURE(storeIdleSteps(steps + 1));
    ASSERT_NO_FATAL_FAILURE(serve());
    for (int n = 0; n < steps; n++) EXPECT_EQ(1, startOrder(n, 1)) << log.text();
    // The removals run from before the due second to after it.
    for (int n = 0; n < steps; n++) {
        EXPECT_EQ(1, order("hostB", JobTerminateCmd, Body().str("hostA.7." + std::to_string(n)).str("alice").i32(0)))
            << log.text();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(waitUntil([&] { return reports(JobRemovedCmd).size() >= (size_t)steps; }, 20000)) << log.text();
    std::vector<Step*> stored = storedSteps();
    ASSERT_EQ((size_t)steps + 1, stored.size());
    for (int n = 0; n < steps; n++) {
        EXPECT_EQ(Step::STATE_REMOVED, stored[n]->state()) << stored[n]->id().c_str() << " " << stored[n]->stateName();
    }
    for (int n = 0; n < steps; n++) {
        std::string line = "Send QVR_JOB_STEP_STATE_CHANGE_EVENT for step hostA.7." + std::to_string(n) +
                           ", new state is REMOVED.";
        EXPECT_EQ(1, log.count(line)) << line;
        std::string id = "hostA.7." + std::to_string(n) + ": count ";
        int taken = 0, given = 0;
        for (int count = 1; count < 20; count++) {
            std::string tail = std::to_string(count) + ", label SimulatorTimeDelayQueue.";
            taken += log.count("+REF(STEP): " + id + "incremented to " + tail);
            given += log.count("-REF(STEP): " + id + "decremented to " + std::to_string(count - 1) +
                               ", label SimulatorTimeDelayQueue.");
        }
        EXPECT_GE(taken, 1) << id;
        EXPECT_EQ(taken, given) << id;
    }
}

}  // namespace
}  // namespace qvharness
