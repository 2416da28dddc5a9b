// What the MPICH manager sends, run in this process on the real machine
// queue: toward a peer address where nothing listens, the attempts each
// transaction makes, the command status it leaves and, for a task's exit,
// what becomes of the slave's step; toward a fake peer, the bodies.
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "StarterInProcess.h"
#include "fwork/AllCommands.h"
#include "fwork/MachineStreamQueue.h"
#include "parallel/MpichOutboundTransactions.h"
#include "support/LoopbackWire.h"
#include "support/WaitUntil.h"

using qvharness::FakePeer;
using qvharness::Received;

namespace {

// A job manager that only counts the remove orders.
class RemoveRecorder : public JobMgr {
public:
    RemoveRecorder() : JobMgr(nullptr) {}
    void removeOrder() override { removes += 1; }
    int removes = 0;
};

// `T` with its failed attempts counted where the test can read them after
// the queue has released it.
template <class T>
class Counted : public T {
public:
    template <class... A>
    Counted(int* failures, A&&... args) : T(std::forward<A>(args)...), failures(failures) {}
    OutboundTransAction::ReInitRC_t reInit(int attempts) override {
        *failures += 1;
        return T::reInit(attempts);
    }
    int* failures;
};

class MpichTransactionsTest : public wiretest::WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        peer.reset(new FakePeer(*loopback, "hostB"));
        MachineQueue::setRetryDelays(1, 1);
        testStarter().job_mgr = &recorder;
    }
    void TearDown() override {
        testStarter().job_mgr = nullptr;
        peer->stop();
        WireTest::TearDown();
    }
    // Delivers `t` as the single-threaded starter does: the command status
    // afterwards.
    Starter::ReturnCode_t send(OutboundTransAction* t) {
        testStarter().cmdStatus(Starter::RC_OK);
        MachineQueue* q = new MachineStreamQueue("peer", port);
        q->setMachine(Machine::get_machine("hostB"));
        q->initQueue();
        q->enQueue(t, nullptr);
        q->deleteQueue();
        return testStarter().cmdStatus();
    }

    std::unique_ptr<FakePeer> peer;
    RemoveRecorder recorder;
};

TEST_F(MpichTransactionsTest, EachIsTriedItsNumberOfTimesAndATaskExitIsNeverLeftUncounted) {
    string step("hostA.1.0");
    int failures = 0;
    struct Case {
        const char* what;
        OutboundTransAction* t;
        int attempts;
        Starter::ReturnCode_t status;
        int removes;
    } cases[] = {
        {"the master's port", new Counted<MpichReadyOutboundTransaction>(&failures, 7001, &step), 5,
         Starter::RC_FAIL, 0},
        {"the step's end", new Counted<MpichTerminateStepOutboundTransaction>(&failures, "gone", step), 4,
         Starter::RC_FAIL, 0},
        // A normal exit is retried as a signalled one is, then dropped.
        {"a task's normal exit", new Counted<SendTaskStatusOutboundTransaction>(&failures, 3, 0x100, 0), 3,
         Starter::RC_OK, 0},
        {"a signalled task", new Counted<SendTaskStatusOutboundTransaction>(&failures, 4, 9, 0), 3, Starter::RC_OK,
         1},
    };
    for (const Case& c : cases) {
        failures = 0;
        EXPECT_EQ(c.status, send(c.t)) << c.what;
        EXPECT_EQ(c.attempts, failures) << c.what;
        EXPECT_EQ(c.removes, recorder.removes) << c.what;
    }
}

TEST_F(MpichTransactionsTest, TheBodiesCarryTheirFieldsInOrder) {
    ASSERT_TRUE(peer->listen(port));
    string step("hostA.1.0");
    EXPECT_EQ(Starter::RC_OK, send(new SendTaskStatusOutboundTransaction(2, 0x0f00, 1)));
    EXPECT_EQ(Starter::RC_OK, send(new MpichReadyOutboundTransaction(7001, &step)));
    std::vector<unsigned> status_body, ready_body;
    ASSERT_TRUE(qvharness::waitUntil(
        [&] {
            for (const Received& r : peer->journal()) {
                if (r.code == SendTaskStatusCmd) status_body = r.body;
                if (r.code == MpichReadyCmd) ready_body = r.body;
            }
            return !status_body.empty() && !ready_body.empty();
        },
        10000));
    EXPECT_EQ((std::vector<unsigned>{2, 0x0f00, 1}), status_body);
    ASSERT_EQ(5u, ready_body.size());
    EXPECT_EQ(9u, ready_body[0]);  // the step id's length, then its words
    EXPECT_EQ(7001u, ready_body[4]);
}

}  // namespace
