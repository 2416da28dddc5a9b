// The starter and job-queue daemon queues of a machine over loopback: the
// "Master_Starter" queue is made once and delivers, a machine without one
// drops what it is given, and queueSchedd and queueStartd go to the
// daemons' stream ports.
#include "support/LoopbackWire.h"
#include "config/QvMachine.h"
#include "fwork/MachineQueue.h"

using namespace wiretest;

namespace {

class QvMachineQueuesTest : public WireTest {
protected:
    QvMachine* machine(const char* host) { return dynamic_cast<QvMachine*>(Machine::get_machine(host)); }
};

TEST_F(QvMachineQueuesTest, MasterStarterQueueIsMadeOnceAndDelivers) {
    InetListenInfo listener;
    listenAs(listener, 2);
    QvMachine* b = machine("hostB");
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(nullptr, b->masterStarterQueue());

    b->initMasterStarter(port);
    MachineQueue* queue = b->masterStarterQueue();
    ASSERT_NE(nullptr, queue);
    // A second call keeps the queue it has, whatever the port.
    b->initMasterStarter(port + 7);
    EXPECT_EQ(queue, b->masterStarterQueue());

    std::string name = "port " + std::to_string(port);
    struct Expect {
        const char* what;
        string got;
        const char* want;
    } cases[] = {
        {"name", queue->name(), name.c_str()},
        {"service", queue->service(), "Master_Starter"},
    };
    for (const Expect& c : cases) EXPECT_STREQ(c.want, c.got.c_str()) << c.what;
    EXPECT_EQ(port, queue->port());
    EXPECT_EQ(AfInet, queue->family());
    EXPECT_EQ(SockStream, queue->socketType());
    EXPECT_EQ(b, queue->getMachine());

    ASSERT_EQ(1, b->queueMasterStarter(new PingOut(7, &journal)));
    ASSERT_EQ(1, b->queueMasterStarter(new PingOut(8, &journal)));
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 2; }));
    EXPECT_EQ((std::vector<int>{7, 8}), journal.values());
    ASSERT_TRUE(waitFor([&] { return !queue->senderRunning(); }));
}

TEST_F(QvMachineQueuesTest, WithoutAMasterStarterQueueNothingIsQueued) {
    QvMachine* c = machine("hostC");
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(nullptr, c->masterStarterQueue());
    EXPECT_EQ(0, c->queueMasterStarter(new PingOut(1, &journal)));
    EXPECT_EQ(1, journal.destroyed);  // released, not kept
    EXPECT_EQ(0, c->queueMasterStarter(nullptr));
    EXPECT_EQ(0u, journal.count());
}

// With no process settings the job-queue daemon's port is 9605 and the
// start daemon's 9611: the transaction waits on that machine queue (nobody
// listens on the test's loopback address) until it is cancelled.
TEST_F(QvMachineQueuesTest, DaemonQueuesUseTheDaemonsStreamPorts) {
    struct Case {
        const char* service;
        int port;
        int (QvMachine::*queue)(OutboundTransAction*);
    } cases[] = {
        {"schedd", 9605, &QvMachine::queueSchedd},
        {"startd", 9611, &QvMachine::queueStartd},
    };
    QvMachine* c = machine("hostC");
    ASSERT_NE(nullptr, c);
    int released = 0;
    for (const Case& k : cases) {
        ASSERT_EQ(1, (c->*k.queue)(new PingOut(3, &journal, 0))) << k.service;
        MachineQueue* queue = c->queues().queueFor(c, k.service, k.port, SockStream);
        ASSERT_NE(nullptr, queue) << k.service;
        EXPECT_EQ(SockStream, queue->socketType());
        c->cancelTransactions();
        released++;
        ASSERT_TRUE(waitFor([&] { return journal.destroyed == released; })) << k.service;
        ASSERT_TRUE(waitFor([&] { return !queue->senderRunning(); }));
    }
    EXPECT_EQ(0u, journal.count());
}

// A queue given up drops what it held; the next use makes a new one.
TEST_F(QvMachineQueuesTest, DeleteQueueGivesUpTheQueueOfThatPortAndType) {
    QvMachine* c = machine("hostC");
    ASSERT_NE(nullptr, c);
    const int api_port = port + 3;  // nobody listens there
    ASSERT_EQ(1, Machine::queueTransaction(c, "API", api_port, new PingOut(4, &journal), SockStream, 0));
    MachineQueue* queue = c->queues().queueFor(c, "API", api_port, SockStream);
    ASSERT_NE(nullptr, queue);

    EXPECT_EQ(0, c->deleteQueue("API", api_port, SockDgram)) << "another type is another queue";
    EXPECT_EQ(0, c->deleteQueue("API", api_port + 1, SockStream));
    EXPECT_EQ(1, c->deleteQueue("API", api_port, SockStream));
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 1; })) << "the queued ping is released";
    EXPECT_EQ(0, c->deleteQueue("API", api_port, SockStream)) << "already gone";
    EXPECT_EQ(0u, journal.count());
}

// The probe connects and closes: 0 with a listener, -1 without one, and
// -1 for what it cannot probe.
TEST_F(QvMachineQueuesTest, AttemptConnectionProbesTheListener) {
    InetListenInfo listener;
    listenAs(listener, 2);
    QvMachine* b = machine("hostB");
    ASSERT_NE(nullptr, b);
    struct Case {
        const char* what;
        int port;
        SocketType type;
        int want;
    } cases[] = {
        {"listening", port, SockStream, 0},
        {"nobody there", port + 5, SockStream, -1},
        {"no port", 0, SockStream, -1},
        {"datagram", port, SockDgram, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, b->attemptConnection("API", c.port, c.type)) << c.what;
    EXPECT_EQ(0u, journal.count()) << "a probe sends nothing";
}

}  // namespace
