// Listeners over real loopback sockets, with the harness's fake peer as the
// client (it writes the framework header itself): unknown codes, unknown peers, controlled and
// uncontrolled transactions side by side, the configuration lock held per
// transaction only, the end of a listener, Unix and datagram listeners.
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdio>
#include <future>
#include <memory>

#include "support/CapturePrinter.h"
#include "support/LoopbackWire.h"
#include "FakePeer.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/QvSocket.h"
#include "fwork/RefusalLog.h"
#include "fwork/RouteWord.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/UnixListenInfo.h"
#include "thread/SemaphoreConfig.h"
#include "util/EffectiveIdentity.h"
#include "thread/Thread.h"

using namespace wiretest;
using qvharness::Body;
using qvharness::FakePeer;

namespace {

const int HOLD_CODE = 4;
const int FREE_CODE = 5;
const int NEXT_CODE = 16;
const int DGRAM_CODE = 28;

// Order of events in the side-by-side test.
std::mutex events_mtx;
std::vector<std::string> events;
std::atomic<bool> release_hold{false};
void note(const std::string& what) {
    std::lock_guard<std::mutex> hold(events_mtx);
    events.push_back(what);
}
std::vector<std::string> noted() {
    std::lock_guard<std::mutex> hold(events_mtx);
    return events;
}

// Controlled (the default): holds the global control lock while it spins
// until released; the wait is not a framework wait, so it keeps the lock.
struct HoldIn : InboundTransAction {
    HoldIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        note("hold start");
        waitFor([] { return release_hold.load(); }, 10000);
        note("hold end");
        status = send_ack(1);
    }
};
// Runs without the global control lock, beside whatever holds it.
struct FreeIn : InboundTransAction {
    FreeIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override {
        note("free");
        release_hold = true;
        status = send_ack(1);
    }
};
struct NextIn : InboundTransAction {
    NextIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        note("next");
        status = send_ack(1);
    }
};
// Ends its own listener from inside the transaction (a shutdown order).
ListenInfo* stop_target = nullptr;
struct StopIn : InboundTransAction {
    StopIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        stop_target->wakeUpListenThread();
        stop_target->waitTillInactive();
        note("stopped");
    }
};
const int STOP_CODE = 24;

// A datagram: the value only (a datagram is its record; no skip, no ack).
struct DgramIn : InboundTransAction {
    DgramIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        int v = 0;
        status = stream->route(v);
        if (!status) return;
        if (Journal* j = PingIn::journal()) j->noteReceived(v);
    }
};

// Done with its peer, then busy until released: its connection is closed
// and its slot free while it works.
std::atomic<bool> release_done{false};
struct DoneIn : InboundTransAction {
    DoneIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    // Beside the next peer's transaction, which takes the control lock.
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override {
        status = send_ack(1);
        ListenInfo::peerDone();
        waitFor([] { return release_done.load(); }, 10000);
        note("done");
    }
};
const int DONE_CODE = 25;

class ListenInfoTest : public WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        table.set(HOLD_CODE, "Hold", CommandDriver<HoldIn>::run);
        table.set(FREE_CODE, "Free", CommandDriver<FreeIn>::run);
        table.set(NEXT_CODE, "Next", CommandDriver<NextIn>::run);
        table.set(DGRAM_CODE, "Dgram", CommandDriver<DgramIn>::run);
        table.set(STOP_CODE, "Stop", CommandDriver<StopIn>::run);
        table.set(DONE_CODE, "Done", CommandDriver<DoneIn>::run);
        events.clear();
        release_hold = false;
        release_done = false;
    }
    // hostB (or another host of the block) connecting to a listener of
    // hostA, the local machine.
    std::unique_ptr<FakePeer> client(int fromHost = 2) {
        std::string name = loopback->hostOf(address(fromHost));
        std::unique_ptr<FakePeer> c(new FakePeer(name.empty() ? "stranger" : name, address(fromHost)));
        EXPECT_TRUE(c->connect(address(1), port));
        return c;
    }
};

TEST_F(ListenInfoTest, UnknownCodeIsLoggedOnceSkippedAndCountedAndTheConnectionKept) {
    CapturedDefault capture(D_ALWAYS);
    InetListenInfo listener;
    listenAs(listener, 1);
    int failed = counter("hostB", TransActionCounter::FAILED_IN_TRANSACTIONS);
    auto c = client();
    // 19 is a code the table has no entry for, 777 one beyond the table.
    ASSERT_TRUE(c->send(19, Body().i32(1)));
    ASSERT_TRUE(c->send(19, Body().i32(2)));
    ASSERT_TRUE(c->send(777, Body().i32(3)));
    ASSERT_TRUE(c->send(PING_CODE, Body().i32(41)));
    EXPECT_EQ(42, c->ack()) << "the connection carries on after the unknown codes";
    EXPECT_EQ(3, counter("hostB", TransActionCounter::FAILED_IN_TRANSACTIONS) - failed);
    EXPECT_EQ(1, capture.log().count("Transaction 19 (")) << "logged the first time only";
    EXPECT_EQ(1, capture.log().count("Transaction 777 ("));
    ASSERT_TRUE(c->sendEndOfTransmission());
    EXPECT_TRUE(c->closedByPeer());
}

TEST_F(ListenInfoTest, PeerUnknownToTheHostMapIsRefused) {
    CapturedDefault capture(D_ALWAYS);
    InetListenInfo listener;
    listenAs(listener, 1);
    auto stranger = client(9);
    EXPECT_TRUE(stranger->closedByPeer());
    EXPECT_EQ(1, capture.log().count("the host map does not know that address"));
    EXPECT_TRUE(journal.values().empty());
}

// A controlled transaction holding the global control lock does not stop an
// uncontrolled one; the next controlled one waits for it.
TEST_F(ListenInfoTest, ControlledAndUncontrolledRunSideBySide) {
    InetListenInfo listener;
    listenAs(listener, 1);
    auto held = client(), next = client(), free = client();
    ASSERT_TRUE(held->send(HOLD_CODE, Body().i32(0)));
    ASSERT_TRUE(waitFor([] { return noted().size() == 1; }));
    ASSERT_TRUE(next->send(NEXT_CODE, Body().i32(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, noted().size()) << "a controlled transaction waits for the control lock";
    ASSERT_TRUE(free->send(FREE_CODE, Body().i32(0)));
    EXPECT_EQ(1, held->ack());
    EXPECT_EQ(1, free->ack());
    EXPECT_EQ(1, next->ack());
    EXPECT_EQ((std::vector<std::string>{"hold start", "free", "hold end", "next"}), noted());
}

// The configuration lock is held shared per transaction: a writer waits for
// a running transaction, and never for a connection that is only open.
TEST_F(ListenInfoTest, ConfigurationWriterWaitsForTransactionsNotForIdleConnections) {
    InetListenInfo listener;
    listenAs(listener, 1);
    auto idle = client();
    ASSERT_TRUE(idle->send(PING_CODE, Body().i32(1)));
    ASSERT_EQ(2, idle->ack());
    auto writer = [] {
        SemaphoreConfig::lockConfigWrite("writer");
        note("write lock");
        SemaphoreConfig::unlockConfig("writer");
    };
    auto first = std::async(std::launch::async, writer);
    ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(5)))
        << "an idle connection holds nothing";

    auto busy = client();
    ASSERT_TRUE(busy->send(HOLD_CODE, Body().i32(0)));
    ASSERT_TRUE(waitFor([] { return noted().size() == 2; }));
    auto second = std::async(std::launch::async, writer);
    EXPECT_EQ(std::future_status::timeout, second.wait_for(std::chrono::milliseconds(100)));
    release_hold = true;
    EXPECT_EQ(1, busy->ack());
    ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ((std::vector<std::string>{"write lock", "hold start", "hold end", "write lock"}),
              noted());
}

// With room for one connection: a transaction done with its peer closes
// its connection and gives the slot back while it still works, so the
// next peer is served rather than closed at once.
TEST_F(ListenInfoTest, ATransactionDoneWithItsPeerGivesItsSlotBack) {
    InboundLimits saved = InboundLimits::current();
    InboundLimits one = saved;
    one.max_connections = 1;
    InboundLimits::install(one);
    InetListenInfo listener;
    listenAs(listener, 1);
    auto done = client();
    ASSERT_TRUE(done->send(DONE_CODE, Body().i32(0)));
    EXPECT_EQ(1, done->ack());
    EXPECT_TRUE(done->closedByPeer()) << "closed while the transaction works on";
    auto next = client();
    ASSERT_TRUE(next->send(PING_CODE, Body().i32(1)));
    EXPECT_EQ(2, next->ack());
    EXPECT_TRUE(noted().empty());
    release_done = true;
    EXPECT_TRUE(waitFor([] { return noted().size() == 1; }));
    InboundLimits::install(saved);
}

// Waking a listener ends it and its idle connections, even one whose peer
// stopped in the middle of a record.
TEST_F(ListenInfoTest, WakeEndsTheListenerAndItsConnections) {
    InetListenInfo listener;
    listenAs(listener, 1);
    auto idle = client();
    ASSERT_TRUE(idle->send(PING_CODE, Body().i32(1)));
    ASSERT_EQ(2, idle->ack());
    auto stalled = client();
    // A record mark and half a word.
    ASSERT_TRUE(stalled->sendRaw({0x80, 0, 0, 40, 0x23, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    listener.wakeUpListenThread();
    auto wait = std::async(std::launch::async, [&] { listener.waitTillInactive(); });
    ASSERT_EQ(std::future_status::ready, wait.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(idle->closedByPeer());
    EXPECT_TRUE(stalled->closedByPeer());
    FakePeer late("hostB", address(2));
    EXPECT_FALSE(late.connect(address(1), port)) << "nothing listens any more";
}

// A transaction may end its own listener: the wait skips its own thread.
TEST_F(ListenInfoTest, TransactionEndsItsOwnListener) {
    InetListenInfo listener;
    listenAs(listener, 1);
    stop_target = &listener;
    auto other = client();
    ASSERT_TRUE(other->send(PING_CODE, Body().i32(1)));
    ASSERT_EQ(2, other->ack());
    auto c = client();
    ASSERT_TRUE(c->send(STOP_CODE, Body().i32(0)));
    ASSERT_TRUE(waitFor([] { return noted().size() == 1; }));
    EXPECT_EQ(std::vector<std::string>{"stopped"}, noted());
    EXPECT_TRUE(other->closedByPeer());
    EXPECT_TRUE(c->closedByPeer());
}

// A Unix-domain peer is a process of this machine: counted on the local
// machine.
// A handler that leaves the configuration lock held and its thread
// switched to another user; the next one notes what its thread holds.
const int LEAK_CODE = 17;
const int LOOK_CODE = 18;
std::atomic<int> leaked_on{-1}, looked_on{-2}, look_holds{-1};
std::atomic<long> look_euid{-1};
struct LeakIn : InboundTransAction {
    LeakIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        leaked_on = Thread::currentThreadId();
        SemaphoreConfig::lockConfigRead("LeakIn");
        if (getuid() == 0) EffectiveIdentity::setEuid(getpwnam("nobody")->pw_uid);
        status = send_ack(1);
    }
};
struct LookIn : InboundTransAction {
    LookIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        looked_on = Thread::currentThreadId();
        // The transaction's own shared hold is one.
        look_holds = SemaphoreConfig::theConfigLock().holdCount();
        look_euid = (long)geteuid();
        status = send_ack(1);
    }
};

// A connection thread serves the next connection once its own has ended,
// and that connection starts as on a thread of its own: what the last
// handler left held or switched is undone first, and said.
TEST_F(ListenInfoTest, ReusedConnectionThreadStartsEachConnectionAfresh) {
    table.set(LEAK_CODE, "Leak", CommandDriver<LeakIn>::run);
    table.set(LOOK_CODE, "Look", CommandDriver<LookIn>::run);
    CapturedDefault capture(D_ALWAYS);
    InetListenInfo listener;
    listenAs(listener, 1);
    {
        auto c = client();
        ASSERT_TRUE(c->send(LEAK_CODE, Body().i32(1)));
        EXPECT_EQ(1, c->ack());
        ASSERT_TRUE(c->sendEndOfTransmission());
        EXPECT_TRUE(c->closedByPeer());
    }
    // Let the thread go back to waiting for a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto c = client();
    ASSERT_TRUE(c->send(LOOK_CODE, Body().i32(1)));
    EXPECT_EQ(1, c->ack());
    EXPECT_EQ(leaked_on.load(), looked_on.load()) << "the same thread served both";
    EXPECT_EQ(1, look_holds.load());
    EXPECT_EQ((long)geteuid(), look_euid.load());
    std::string left = getuid() == 0 ? "left 1 configuration lock holds and 1 identity switches"
                                     : "left 1 configuration lock holds and 0 identity switches";
    EXPECT_EQ(1, capture.log().count(left)) << capture.log().all();
    EXPECT_EQ(0, SemaphoreConfig::theConfigLock().holdCount());
}

TEST_F(ListenInfoTest, UnixListenerServesLocalPeers) {
    std::string path = "/tmp/qv_listen_" + std::to_string(getpid()) + ".sock";
    int before = counter("hostA", TransActionCounter::TOTAL_IN_TRANSACTIONS);
    {
        UnixListenInfo listener(path.c_str());
        listener.setCommandTable(&table);
        ASSERT_EQ(0, listener.startListener(SOCK_STREAM));
        ASSERT_TRUE(waitFor([&] { return listener.threadState() == ListenInfo::LISTEN_ACTIVE; }));
        FakePeer c("hostB", address(2));
        ASSERT_TRUE(c.connectUnix(path));
        ASSERT_TRUE(c.send(PING_CODE, Body().i32(8)));
        EXPECT_EQ(9, c.ack());
        EXPECT_EQ(1, counter("hostA", TransActionCounter::TOTAL_IN_TRANSACTIONS) - before);
        EXPECT_EQ("path " + path, listener.identity().c_str());
    }
    EXPECT_NE(0, access(path.c_str(), F_OK)) << "the socket file goes with the listener";
}

// Keeps the bytes of every datagram it sends, so that a test can send one
// again as it was.
class RecordingFileDesc : public FileDesc {
public:
    explicit RecordingFileDesc(int fd) : FileDesc(fd) {}
    ssize_t sendto(const void* buf, size_t len, int flags, const struct sockaddr* to,
                   socklen_t tolen) override {
        const char* bytes = static_cast<const char*>(buf);
        sent.emplace_back(bytes, bytes + len);
        return FileDesc::sendto(buf, len, flags, to, tolen);
    }
    std::vector<std::string> sent;
};

// Each datagram is one transaction, its sender told by its address, and
// each carries a credential of its own: one without, a spoiled one, or a
// good one sent again is refused before anything runs.
TEST_F(ListenInfoTest, DatagramListenerTakesOneVerifiedTransactionPerDatagram) {
    CapturedDefault capture(D_ALWAYS);
    InetListenInfo listener;
    struct sockaddr_in at = inet(1);
    listener.setPort(port);
    listener.setAddress(reinterpret_cast<struct sockaddr*>(&at), sizeof(at));
    listener.setCommandTable(&table);
    ASSERT_EQ(0, listener.startListener(SOCK_DGRAM));
    ASSERT_TRUE(waitFor([&] { return listener.threadState() == ListenInfo::LISTEN_ACTIVE; }));
    int before = counter("hostB", TransActionCounter::TOTAL_IN_TRANSACTIONS);

    QvSocket udp(AF_INET, SOCK_DGRAM);
    struct sockaddr_in from = inet(2), to = inet(1, port);
    ASSERT_EQ(0, udp.bind(reinterpret_cast<struct sockaddr*>(&from), sizeof(from)));
    RecordingFileDesc recording(dup(udp.fileDesc()->fd()));
    QvStream out(&recording, XDR_ENCODE);
    out.peerAddress(reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
    enum Credential { GOOD, NONE, SPOILED };
    struct Case {
        const char* what;
        int value;
        Credential credential;
        const char* logged;  // the refusal, or null when taken
    } cases[] = {
        {"good", 11, GOOD, nullptr},
        {"none", 12, NONE, "refused: no credential"},
        {"spoiled", 13, SPOILED, "refused: credential invalid"},
        {"good again", 14, GOOD, nullptr},
    };
    for (const Case& c : cases) {
        RefusalLog::reset();
        TransactionHeader header(routeWord(QV_XactStartd, QV_XactSchedd, DGRAM_CODE), "hostB");
        if (c.credential != NONE) {
            ASSERT_EQ(1, SecurityCredentials::attach(header, out)) << c.what;
        }
        if (c.credential == SPOILED) header.credential[header.credential.size() / 2] ^= 0x5a;
        int v = c.value;
        ASSERT_TRUE(header.encode(out) && out.route(v) && out.endofrecord(TRUE)) << c.what;
        if (c.logged) {
            EXPECT_TRUE(waitFor([&] { return capture.log().count(c.logged) == 1; })) << c.what;
        }
    }
    // The first good datagram once more, byte for byte, from its address.
    RefusalLog::reset();
    ASSERT_EQ((ssize_t)recording.sent[0].size(),
              ::sendto(udp.fileDesc()->fd(), recording.sent[0].data(), recording.sent[0].size(), 0,
                       reinterpret_cast<struct sockaddr*>(&to), sizeof(to)));
    EXPECT_TRUE(waitFor([&] { return capture.log().count("refused: credential replayed") == 1; }));
    ASSERT_TRUE(waitFor([&] { return journal.count() == 2; }));
    EXPECT_EQ((std::vector<int>{11, 14}), journal.values()) << "the good ones alone ran";
    EXPECT_EQ(2, counter("hostB", TransActionCounter::TOTAL_IN_TRANSACTIONS) - before);
}

}  // namespace

// An ending process starts no listener: one started after the others were
// woken would keep the ending waiting. The flag is the process's, so the
// case runs in a child.
TEST(ListenInfoEndingTest, NoListenerStartsOnceTheProcessIsEnding) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string path = "/tmp/qv_listen_ending_" + std::to_string(getpid()) + ".sock";
        UnixListenInfo listener(path.c_str());
        ListenInfo::refuseNewListeners();
        int rc = listener.startListener(SOCK_STREAM);
        _exit(rc == -1 && listener.threadState() == ListenInfo::LISTEN_INACTIVE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
