// Machine queues over real loopback sockets: retries while the peer is away,
// the reInit answers, batches ended by the end of transmission, teardown,
// cancel and drain, local queues, delivery in the caller's thread.
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/LoopbackWire.h"
#include "FakePeer.h"
#include "fwork/InboundLimits.h"
#include "fwork/MachineLocalQueue.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/QvSingleNetProcess.h"
#include "fwork/QvSocket.h"
#include "fwork/RouteWord.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"

using namespace wiretest;

namespace {

// The creator's reference, given up at the end of the test.
// The holder waits for the sender to stop and to give up its own
// reference, so that the queue, and what it still holds, goes in the
// test's thread and no transaction outlives the test's journal.
struct QueueHolder {
    explicit QueueHolder(MachineQueue* q) : queue(q) {}
    ~QueueHolder() {
        queue->get_ref("QueueHolder");
        queue->deleteQueue();
        waitFor([this] { return !queue->senderRunning() && queue->display_ref() == 1; });
        queue->rel_ref("QueueHolder");
    }
    MachineQueue* operator->() { return queue; }
    MachineQueue* queue;
};

class MachineQueueTest : public WireTest {
protected:
    MachineQueue* queueTo(const char* host, int offset = 0) {
        MachineQueue* q = new MachineStreamQueue("test", port + offset);
        q->setMachine(Machine::get_machine(host));
        return q;
    }
};

TEST_F(MachineQueueTest, RetriedWhilePeerIsAwayThenDelivered) {
    int failedBefore = counter("hostB", TransActionCounter::FAILED_CONNECTIONS);
    QueueHolder q(queueTo("hostB"));
    q->initQueue();
    ASSERT_EQ(1, q->enQueue(new PingOut(41, &journal), nullptr));

    // Nobody listens yet: the connection fails and reInit keeps it.
    ASSERT_TRUE(waitFor([&] { return journal.failed_attempts >= 3; }));
    EXPECT_EQ(0u, journal.count());
    EXPECT_EQ(1, q->size());
    EXPECT_GE(counter("hostB", TransActionCounter::FAILED_CONNECTIONS) - failedBefore, 3);

    InetListenInfo listener;
    listenAs(listener, 2);
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 1; }));
    EXPECT_EQ(std::vector<int>{41}, journal.values());
    EXPECT_EQ(0, q->size());
    EXPECT_EQ(1, journal.dequeued);
    EXPECT_EQ(0, journal.fallbacks);
}

// The pauses double from the first delay to the ceiling: with 20 ms and a
// 160 ms ceiling, the sixth failure comes no earlier than 20+40+80+160+160.
TEST_F(MachineQueueTest, PausesDoubleUpToTheCeiling) {
    QueueHolder q(queueTo("hostB"));
    q->initQueue();
    auto start = std::chrono::steady_clock::now();
    q->enQueue(new PingOut(1, &journal), nullptr);
    ASSERT_TRUE(waitFor([&] { return journal.failed_attempts >= 6; }, 10000));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    EXPECT_GE(elapsed, 20 + 40 + 80 + 160 + 160);
}

// A class with a retry limit: retry_max + 1 attempts, its fallback once,
// then DEQUEUE drops and releases it.
TEST_F(MachineQueueTest, DequeueDropsAfterTheFallback) {
    QueueHolder q(queueTo("hostB"));
    q->initQueue();
    q->enQueue(new PingOut(7, &journal, 2), nullptr);
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 1; }));
    EXPECT_EQ(3, journal.failed_attempts);
    EXPECT_EQ(1, journal.fallbacks);
    EXPECT_EQ(1, journal.dequeued);
    EXPECT_EQ(0, q->size());
}

// REMOVE: the transaction has moved itself to another queue; this queue
// lets it go without dequeued() and it is delivered there, then destroyed
// exactly once.
TEST_F(MachineQueueTest, RemoveLeavesItToTheQueueItMovedTo) {
    struct Failover : PingOut {
        Failover(Journal* j, MachineQueue* next) : PingOut(5, j, 0), other(next) {}
        ReInitRC_t onGiveUp() override {
            other->enQueue(this, nullptr);
            return REMOVE;
        }
        MachineQueue* other;
    };
    InetListenInfo listenerC;
    listenAs(listenerC, 3, 1);
    QueueHolder toC(queueTo("hostC", 1));
    QueueHolder toB(queueTo("hostB"));
    toB->initQueue();
    toB->enQueue(new Failover(&journal, toC.queue), nullptr);
    ASSERT_TRUE(waitFor([&] { return journal.failed_attempts == 1; }));
    EXPECT_EQ(0, toB->size());
    EXPECT_EQ(0u, journal.count()) << "the second queue is not initialised yet";
    EXPECT_EQ(0, journal.destroyed);
    EXPECT_EQ(0, journal.dequeued) << "no dequeued() from the queue it left";

    toC->initQueue();
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 1; }));
    EXPECT_EQ(std::vector<int>{5}, journal.values());
    EXPECT_EQ(1, journal.dequeued);
}

// Transactions queued together share one connection, which the end of
// transmission closes: a raw peer reads three headers and bodies, then the
// header with code 0, then the end of the stream.
TEST_F(MachineQueueTest, BatchOnOneConnectionEndsWithEndOfTransmission) {
    QvSocket server(AF_INET, SOCK_STREAM);
    struct sockaddr_in at = inet(2, port);
    ASSERT_EQ(0, server.bind(reinterpret_cast<struct sockaddr*>(&at), sizeof(at)));
    ASSERT_EQ(0, server.listen(4));

    QueueHolder q(queueTo("hostB"));
    for (int i = 0; i < 3; i++) q->enQueue(new PingOut(100 + i, &journal), nullptr);
    EXPECT_EQ(3, q->size());
    q->initQueue();

    struct sockaddr_storage from;
    socklen_t fromLength = sizeof(from);
    std::unique_ptr<QvSocket> peer(server.accept(&from, &fromLength));
    ASSERT_TRUE(peer);
    EXPECT_EQ(address(1), QvSocket::addressText(reinterpret_cast<struct sockaddr*>(&from)).c_str())
        << "the queue connects from its own machine's address";
    QvStream in(peer->fileDesc(), XDR_DECODE);
    std::vector<int> codes;
    for (int i = 0; i < 4; i++) {
        TransactionHeader header;
        ASSERT_EQ(TransactionHeader::HEADER_OK, header.decode(in)) << "record " << i;
        codes.push_back(routeCode(header.route_word));
        EXPECT_STREQ("hostA", header.host_name.c_str());
        if (header.isEndOfTransmission()) break;
        EXPECT_EQ(routeWord(QV_XactSchedd, QV_XactCM, PING_CODE), header.route_word);
        int v = 0;
        ASSERT_TRUE(in.route(v));
        ASSERT_TRUE(in.skiprecord());
        in.encode();
        int ack = v + 1;
        ASSERT_TRUE(in.route(ack));
        ASSERT_TRUE(in.endofrecord(TRUE));
    }
    EXPECT_EQ((std::vector<int>{PING_CODE, PING_CODE, PING_CODE, 0}), codes);
    char byte;
    EXPECT_EQ(0, read(peer->descriptor(), &byte, 1)) << "closed after the end of transmission";
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 3; }));
    struct pollfd p = {server.descriptor(), POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 50)) << "no second connection";
}

// Thread numbers are never reused: the number of a new thread counts the
// threads started before it.
int threadsStartedSoFar() {
    static std::atomic<int> done{0};
    int n = Thread::start([](void*) { done++; }, nullptr, Thread::NO_CONFIG_LOCK_AT_STARTUP,
                          "test count");
    return n;
}

// Batch after batch, each on a connection of its own, the queue's sender
// and the listener's connection thread wait for the next instead of ending:
// twenty batches start no thread after the first.
TEST_F(MachineQueueTest, SenderAndConnectionThreadsWaitForTheNextBatch) {
    InetListenInfo listener;
    listenAs(listener, 2);
    int connections = counter("hostB", TransActionCounter::TOTAL_CONNECTIONS);
    QueueHolder q(queueTo("hostB"));
    q->initQueue();
    q->enQueue(new PingOut(0, &journal), nullptr);
    // The sender is done once its transaction is; the listener's connection
    // thread once it has seen the batch end and waits again.
    auto batchDone = [&](int batches) {
        return journal.destroyed == batches && !q->senderRunning() &&
               listener.idleConnectionThreads() == 1;
    };
    ASSERT_TRUE(waitFor([&] { return batchDone(1); }));
    int before = threadsStartedSoFar();
    for (int i = 1; i <= 20; i++) {
        q->enQueue(new PingOut(i, &journal), nullptr);
        ASSERT_TRUE(waitFor([&] { return batchDone(i + 1); }));
    }
    EXPECT_EQ(before + 1, threadsStartedSoFar()) << "only the counting thread was started";
    EXPECT_EQ(21, counter("hostB", TransActionCounter::TOTAL_CONNECTIONS) - connections)
        << "one connection per batch, as before";
    EXPECT_EQ(21u, journal.count());
}

// A queue whose creator lets go with rel_ref goes at once, its waiting
// sender with it, rather than when the sender's idle time ends.
TEST_F(MachineQueueTest, ReleasedQueueEndsItsWaitingSender) {
    struct Observed : MachineStreamQueue {
        Observed(int port, std::atomic<bool>* gone) : MachineStreamQueue("test", port), flag(gone) {}
        ~Observed() override { *flag = true; }
        std::atomic<bool>* flag;
    };
    InetListenInfo listener;
    listenAs(listener, 2);
    std::atomic<bool> gone{false};
    MachineQueue* q = new Observed(port, &gone);
    q->setMachine(Machine::get_machine("hostB"));
    q->initQueue();
    q->enQueue(new PingOut(1, &journal), nullptr);
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 1 && !q->senderRunning(); }));
    EXPECT_EQ(1, q->rel_ref("test"));
    EXPECT_TRUE(waitFor([&] { return gone.load(); }, 2000));
}

// Teardown: every transaction still queued gets dequeued() and is released.
TEST_F(MachineQueueTest, DeleteQueueReleasesWhatIsQueued) {
    MachineQueue* q = queueTo("hostB");
    for (int i = 0; i < 3; i++) q->enQueue(new PingOut(i, &journal), nullptr);
    q->deleteQueue();
    EXPECT_EQ(3, journal.dequeued);
    EXPECT_EQ(3, journal.destroyed);
}

TEST_F(MachineQueueTest, NothingIsQueuedOnAQueueBeingDeleted) {
    MachineQueue* q = queueTo("hostB");
    q->get_ref("test");
    q->deleteQueue();
    EXPECT_EQ(0, q->enQueue(new PingOut(1, &journal), nullptr));
    EXPECT_EQ(1, journal.destroyed);
    q->rel_ref("test");
}

TEST_F(MachineQueueTest, CancelDropsEverythingQueued) {
    QueueHolder q(queueTo("hostB"));
    q->initQueue();
    for (int i = 0; i < 3; i++) q->enQueue(new PingOut(i, &journal), nullptr);
    // The head keeps failing (nobody listens) while the others wait.
    ASSERT_TRUE(waitFor([&] { return journal.failed_attempts >= 1; }));
    q->cancelTransactions();
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 3; }));
    EXPECT_EQ(3, journal.cancelled);
    EXPECT_EQ(3, journal.dequeued);
    EXPECT_EQ(0, q->size());
}

// One transaction dropped by itself: a waiting one at once, the one being
// attempted only once its attempt fails, and never waiting for that attempt
// (the peer holds it until the test lets it go).
TEST_F(MachineQueueTest, CancelTransactionDropsOneWithoutWaiting) {
    std::atomic<bool> hold{true};
    qvharness::FakePeer peer(*loopback, "hostB");
    peer.answer(PING_CODE, qvharness::FakePeer::Reply::custom(
                               [&](QvStream&, const qvharness::Received&) {
                                   waitFor([&] { return !hold.load(); }, 10000);
                                   return false;  // hangs up: the attempt fails
                               }));
    ASSERT_TRUE(peer.listen(port));
    QueueHolder q(queueTo("hostB"));
    PingOut* attempted = new PingOut(1, &journal, 0);
    PingOut* waiting = new PingOut(2, &journal, 0);
    PingOut* kept = new PingOut(3, &journal, 0);
    PingOut stranger(4, nullptr);
    for (PingOut* t : {attempted, waiting, kept}) q->enQueue(t, nullptr);
    q->initQueue();
    ASSERT_TRUE(peer.waitForReceived(1));

    struct Case {
        const char* what;
        OutboundTransAction* t;
        int want;
        int destroyed_after;
    } cases[] = {
        {"a waiting one goes at once", waiting, 1, 1},
        {"one the queue does not hold", &stranger, -1, 1},
        {"the one being attempted waits for its attempt", attempted, 0, 1},
    };
    for (const Case& c : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.want, q->cancelTransaction(c.t)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        EXPECT_EQ(c.destroyed_after, journal.destroyed) << c.what;
    }
    EXPECT_EQ(1, journal.cancelled);
    hold = false;
    // The failed attempt drops the cancelled head without reInit; the last
    // one is then sent, and its own failed attempt goes to reInit.
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 3; }));
    EXPECT_EQ(2, journal.cancelled);
    EXPECT_EQ(1, journal.failed_attempts);
    ASSERT_TRUE(peer.waitForReceived(2));
    EXPECT_EQ(3, peer.journal()[1].bodyInt(0));
}

// unBlockQueue ends a long pause at once.
TEST_F(MachineQueueTest, UnblockEndsThePause) {
    MachineQueue::setRetryDelays(60000, 60000);
    QueueHolder q(queueTo("hostB"));
    q->initQueue();
    q->enQueue(new PingOut(9, &journal), nullptr);
    ASSERT_TRUE(waitFor([&] { return journal.failed_attempts == 1; }));
    InetListenInfo listener;
    listenAs(listener, 2);
    q->unBlockQueue(nullptr);
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 1; }));
    EXPECT_EQ(std::vector<int>{9}, journal.values());
}

// drain returns once what was queued has gone, and at once while the peer
// is away (after the failed attempt).
TEST_F(MachineQueueTest, DrainDeliversWhatIsQueued) {
    InetListenInfo listener;
    listenAs(listener, 2);
    QueueHolder q(queueTo("hostB"));
    for (int i = 0; i < 5; i++) q->enQueue(new PingOut(i, &journal), nullptr);
    q->initQueue();
    q->drain();
    EXPECT_EQ(5u, journal.count());
    EXPECT_EQ(0, q->size());

    QueueHolder away(queueTo("hostC", 1));
    away->initQueue();
    away->enQueue(new PingOut(50, &journal), nullptr);
    away->drain();
    EXPECT_EQ(1, away->size());
}

// A queue without a machine holds its transactions until it gets one.
TEST_F(MachineQueueTest, HeldUntilTheQueueHasAMachine) {
    InetListenInfo listener;
    listenAs(listener, 2);
    QueueHolder q(new MachineStreamQueue("test", port));
    q->initQueue();
    q->enQueue(new PingOut(3, &journal), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0u, journal.count());
    q->setMachine(Machine::get_machine("hostB"));
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 1; }));
    EXPECT_EQ(std::vector<int>{3}, journal.values());
}

TEST_F(MachineQueueTest, CountersOfTheMachine) {
    InetListenInfo listener;
    listenAs(listener, 2);
    int connections = counter("hostB", TransActionCounter::TOTAL_CONNECTIONS);
    int out = counter("hostB", TransActionCounter::TOTAL_OUT_TRANSACTIONS);
    int inbound = counter("hostA", TransActionCounter::TOTAL_IN_TRANSACTIONS);
    QueueHolder q(queueTo("hostB"));
    q->enQueue(new PingOut(1, &journal), nullptr);
    q->enQueue(new PingOut(2, &journal), nullptr);
    q->initQueue();
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 2; }));
    EXPECT_EQ(1, counter("hostB", TransActionCounter::TOTAL_CONNECTIONS) - connections);
    EXPECT_EQ(2, counter("hostB", TransActionCounter::TOTAL_OUT_TRANSACTIONS) - out);
    // The listener knows the sender by its source address: hostA.
    ASSERT_TRUE(waitFor([&] {
        return counter("hostA", TransActionCounter::TOTAL_IN_TRANSACTIONS) - inbound == 2;
    }));
}

// A machine's queue by service and port (a waiting process's "API" port),
// made on first use and kept for the next transaction.
TEST_F(MachineQueueTest, MachineQueueTransactionByServiceAndPort) {
    InetListenInfo listener;
    listenAs(listener, 2);
    Machine* b = Machine::get_machine("hostB");
    ASSERT_EQ(1, Machine::queueTransaction(b, "API", port, new PingOut(1, &journal), SockStream, 0));
    ASSERT_EQ(1, Machine::queueTransaction(b, "API", port, new PingOut(2, &journal), SockStream, 0));
    ASSERT_TRUE(waitFor([&] { return journal.destroyed == 2; }));
    EXPECT_EQ((std::vector<int>{1, 2}), journal.values());
    EXPECT_EQ(b->queues().queueFor(b, "API", port, SockStream),
              b->queues().queueFor(b, "other name", port, SockStream));
    // No port: nothing is queued, and the transaction is released.
    EXPECT_EQ(0, Machine::queueTransaction(b, "API", 0, new PingOut(3, &journal), SockStream, 0));
    EXPECT_EQ(3, journal.destroyed);
    // The machine's queue outlives the test: let its sender finish first.
    ASSERT_TRUE(waitFor([&] { return !b->queues().queueFor(b, "API", port, SockStream)->senderRunning(); }));
}

// A transaction that only records when and how it ran.
struct LocalStep : OutboundTransAction {
    LocalStep(std::function<void()> b) : OutboundTransAction(45, SockStream), body(std::move(b)) {}
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override { body(); }
    std::function<void()> body;
};

// One machine's local transactions run in order, one at a time, holding the
// configuration lock shared; another machine's run beside them.
TEST_F(MachineQueueTest, LocalQueuesRunInOrderPerMachineAndInParallelAcross) {
    Machine* a = Machine::get_machine("hostB");
    Machine* b = Machine::get_machine("hostC");
    std::mutex order_mtx;
    std::vector<std::string> order;
    std::atomic<bool> bRan{false};
    std::atomic<int> running{0}, overlap{0}, lockHeld{0};
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(order_mtx);
        order.push_back(what);
    };
    for (int i = 0; i < 3; i++) {
        a->queueLocalTransaction(new LocalStep([&, i] {
            if (running++ > 0) overlap++;
            if (SemaphoreConfig::theConfigLock().holdCount() > 0) lockHeld++;
            // The first waits for the other machine's: they run in parallel.
            if (i == 0) waitFor([&] { return bRan.load(); });
            note("a" + std::to_string(i));
            running--;
        }));
    }
    b->queueLocalTransaction(new LocalStep([&] {
        note("b");
        bRan = true;
    }));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(order_mtx);
        return order.size() == 4;
    }));
    EXPECT_EQ((std::vector<std::string>{"b", "a0", "a1", "a2"}), order);
    EXPECT_EQ(0, overlap);
    EXPECT_EQ(3, lockHeld);
    EXPECT_EQ(0, SemaphoreConfig::theConfigLock().holdCount());
}

// A transaction is told it is queued before the sender can see it: a
// sender busy with the one before must not run it, and release it, while
// its notice is still under way.
TEST_F(MachineQueueTest, ATransactionIsToldItIsQueuedBeforeItCanRun) {
    struct Noted : LocalStep {
        Noted(std::function<void()> body, std::function<void(const std::string&)> note, std::atomic<bool>& queuing)
            : LocalStep(std::move(body)), note(std::move(note)), queuing(queuing) {}
        void enqueued(MachineQueue* q) override {
            queuing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            note("queued");
            LocalStep::enqueued(q);
        }
        void dequeued() override {
            note("dequeued");
            LocalStep::dequeued();
        }
        std::function<void(const std::string&)> note;
        std::atomic<bool>& queuing;
    };
    Machine* m = Machine::get_machine("hostB");
    std::mutex order_mtx;
    std::vector<std::string> order;
    std::atomic<bool> ran{false}, queuing{false};
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(order_mtx);
        order.push_back(what);
    };
    // The first runs until the second is being queued.
    m->queueLocalTransaction(new LocalStep([&] { waitFor([&] { return queuing.load(); }); }));
    Noted* second = new Noted([&] { ran = true; }, note, queuing);
    second->get_ref("test");  // so that a wrong order shows as an order, not a crash
    m->queueLocalTransaction(second);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(order_mtx);
        return order.size() == 2;
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ((std::vector<std::string>{"queued", "dequeued"}), order);
    second->rel_ref("test");
}

// In a single-threaded process the queue has delivered when enQueue returns.
TEST_F(MachineQueueTest, SingleThreadedProcessDeliversBeforeReturning) {
    InetListenInfo listener;
    listenAs(listener, 2);
    QvSingleNetProcess process;
    QueueHolder q(queueTo("hostB"));
    q->initQueue();
    ASSERT_EQ(1, q->enQueue(new PingOut(77, &journal, 3), nullptr));
    EXPECT_EQ(1, journal.destroyed);
    EXPECT_EQ(std::vector<int>{77}, journal.values());
    EXPECT_FALSE(q->senderRunning());
}

}  // namespace

// A peer that takes the transaction and never answers: the attempt ends at
// the inbound transaction bound (here 1 s), as a hang-up would, and reInit
// decides. The fake peer itself would wait a minute.
TEST_F(MachineQueueTest, SilentPeerEndsTheAttemptAtTheBound) {
    InboundLimits saved = InboundLimits::current();
    InboundLimits bounded = saved;
    bounded.transaction_seconds = 1;
    InboundLimits::install(bounded);
    qvharness::FakePeer peer(*loopback, "hostB");
    peer.setTimeout(60000);
    peer.answer(PING_CODE, qvharness::FakePeer::Reply::none());
    ASSERT_TRUE(peer.listen(port));
    {
        QueueHolder q(queueTo("hostB"));
        q->initQueue();
        q->enQueue(new PingOut(7, &journal, 1), nullptr);
        EXPECT_TRUE(waitFor([&] { return journal.destroyed == 1; }, 20000));
        EXPECT_EQ(2, journal.failed_attempts.load());
        EXPECT_EQ(1, journal.fallbacks.load());
        EXPECT_EQ(2u, peer.receivedCount());
    }
    InboundLimits::install(saved);
}
