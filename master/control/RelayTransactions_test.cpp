// The on/off switch relay over a real machine queue to a loopback peer: a
// receiver that hangs up gets four attempts and the switch is dropped; any
// int back counts as delivered.
#include <atomic>

#include "support/LoopbackWire.h"
#include "FakePeer.h"
#include "RelayTransactions.h"
#include "fwork/AllCommands.h"
#include "fwork/MachineStreamQueue.h"

using namespace wiretest;
using qvharness::FakePeer;

namespace {

// The destructor does the counting, which tells the test when the queue has let go of the
// transaction, whether it was delivered or dropped. The counter is atomic because that may happen
// on the sender's thread.
struct CountedSwitch : BinaryControlCommand {
    CountedSwitch(std::atomic<int>* gone) : BinaryControlCommand(ControlAccountingCmd, QV_XactSchedd, 1), ended(gone) {}
    ~CountedSwitch() override { (*ended)++; }
    std::atomic<int>* ended;
};

struct SwitchCase {
    const char* name;
    FakePeer::Reply reply;
    // How many times the receiver should see the command, the first attempt included.
    size_t attempts;
};

class BinaryControlCommandTest : public WireTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(BinaryControlCommandTest, IsTriedAtMostFourTimes) {
    const SwitchCase& c = GetParam();
    FakePeer receiver(*loopback, "hostB");
    receiver.answer(ControlAccountingCmd, c.reply);
    ASSERT_TRUE(receiver.listen(port));
    MachineQueue* queue = new MachineStreamQueue("test", port);
    queue->setMachine(Machine::get_machine("hostB"));
    queue->initQueue();
    std::atomic<int> ended{0};
    ASSERT_EQ(1, queue->enQueue(new CountedSwitch(&ended), nullptr));
    // Waiting for the destruction means that no further attempt can be added to the journal before
    // it is counted.
    EXPECT_TRUE(waitFor([&] { return ended == 1; }));
    size_t attempts = 0;
    for (const qvharness::Received& r : receiver.journal())
        if (r.code == ControlAccountingCmd) {
            attempts++;
            // One integer element: on.
            EXPECT_FALSE(r.body.empty());
        }
    EXPECT_EQ(c.attempts, attempts);
    // A dropped switch must not stay behind in the queue.
    EXPECT_EQ(0, queue->size());
    // This reference keeps the queue alive past deleteQueue, so that its state can still be
    // polled. Once the sender has stopped and the count is 1, only the test holds it, and the last
    // release ends it.
    queue->get_ref("test");
    queue->deleteQueue();
    waitFor([&] { return !queue->senderRunning() && queue->display_ref() == 1; });
    queue->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, BinaryControlCommandTest,
    ::testing::Values(SwitchCase{"HangsUp", FakePeer::Reply::hangUp(), 4},
                      SwitchCase{"AnswersAnyInt", FakePeer::Reply::ack(7), 1}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

}  // namespace
