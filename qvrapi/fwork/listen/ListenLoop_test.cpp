// A listener served from the single-threaded loop: no thread, an idle
// connection never holds the loop, and records a peer sent together are
// all run although the descriptor shows nothing more to read.
#include <thread>

#include "support/LoopbackWire.h"
#include "FakePeer.h"
#include "thread/SingleThread.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Timer.h"
#include "thread/Thread.h"

using namespace wiretest;
using qvharness::Body;
using qvharness::FakePeer;

namespace {

const int STOP_CODE = 24;

struct StopIn : InboundTransAction {
    StopIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        status = send_ack(1);
        SingleThread::stop();
    }
};

// Ends a loop that would never end otherwise (the test then fails).
struct Watchdog : SynchronizationEvent {
    bool fired = false;
    void post_ready() override {
        fired = true;
        SingleThread::stop();
    }
};

class LoopTimers : public ::testing::Environment {
public:
    void SetUp() override { SingleThread::takeTimers(); }
};
const ::testing::Environment* const loop_timers = ::testing::AddGlobalTestEnvironment(new LoopTimers);

class ListenLoopTest : public WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        table.set(STOP_CODE, "Stop", CommandDriver<StopIn>::run);
    }
    std::unique_ptr<FakePeer> client() {
        std::unique_ptr<FakePeer> c(new FakePeer("hostB", address(2)));
        EXPECT_TRUE(c->connect(address(1), port));
        return c;
    }
};

TEST_F(ListenLoopTest, IdleConnectionsWaitAndRecordsSentTogetherAllRun) {
    InetListenInfo listener;
    struct sockaddr_in at = inet(1);
    listener.setPort(port);
    listener.setAddress(reinterpret_cast<struct sockaddr*>(&at), sizeof(at));
    listener.setCommandTable(&table);
    ASSERT_EQ(0, listener.serveOnLoop());
    EXPECT_EQ(ListenInfo::LISTEN_INACTIVE, listener.threadState()) << "no thread serves it";

    // Before the loop runs: both records are in the socket when the loop
    // first reads it, so the second one comes in the same read.
    auto idle = client();
    auto busy = client();
    ASSERT_TRUE(busy->send(PING_CODE, Body().i32(41)));
    ASSERT_TRUE(busy->send(PING_CODE, Body().i32(50)));
    std::vector<int> acks;
    std::thread peer([&] {
        acks.push_back(busy->ack());
        acks.push_back(busy->ack());
        // The idle connection is still open: the loop goes on serving.
        auto late = client();
        EXPECT_TRUE(late->send(PING_CODE, Body().i32(7)));
        acks.push_back(late->ack());
        EXPECT_TRUE(late->send(STOP_CODE, Body().i32(0)));
        acks.push_back(late->ack());
    });
    Watchdog watchdog;
    Timer bound;
    bound.enable(30000, &watchdog);
    SingleThread::dispatcher();
    bound.cancel();
    EXPECT_FALSE(watchdog.fired);
    peer.join();
    EXPECT_EQ((std::vector<int>{42, 51, 8, 1}), acks);
    listener.close();
}

}  // namespace
