// The transaction base classes on their own: reference counting, the
// acknowledgement in both directions on a real socket pair, the outbound
// defaults, the end of transmission and the configuration-lock switch.
#include <gtest/gtest.h>

#include "support/TransactionScopes.h"
#include "fwork/ConfigLockSwitch.h"
#include "fwork/EOTCmd.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/TransactionProcess.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"

namespace {

// Counted up by the destructors of Received and Sent, so a test must zero it before relying on an
// exact value.
int destroyed = 0;

class Received : public InboundTransAction {
public:
    Received(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    ~Received() override { destroyed++; }
    void do_command() override {}
};

class Sent : public OutboundTransAction {
public:
    Sent(int code, int origin, int destination) : OutboundTransAction(code, SockStream) {
        this->origin = (QV_RouteDaemon)origin;
        this->destination = (QV_RouteDaemon)destination;
    }
    ~Sent() override { destroyed++; }
    void do_command() override {}
};

// A new transaction starts at zero references, not one, so a lone get_ref and rel_ref pair already
// destroys it. That is why t lives on the heap here and is not touched after the last release.
TEST(TransactionReferenceTest, LastReleaseDeletes) {
    destroyed = 0;
    StreamPair wire;
    Received* t = new Received(*wire.server, nullptr);
    EXPECT_EQ(0, t->display_ref());
    EXPECT_EQ(1, t->get_ref("driver"));
    EXPECT_EQ(2, t->get_ref("handler thread"));
    EXPECT_EQ(1, t->rel_ref("handler thread"));
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(0, t->rel_ref("driver"));
    EXPECT_EQ(1, destroyed);
}

TEST(TransactionReferenceDeathTest, ReleaseBelowZeroAborts) {
    // The threadsafe style runs the death test in a freshly started copy of the test program, not
    // just a fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StreamPair wire;
    EXPECT_DEATH(
        {
            Received* t = new Received(*wire.server, nullptr);
            t->rel_ref("nobody");
        },
        "reference count fell to -1, label nobody");
}

TEST(TransactionDefaultsTest, BaseAnswers) {
    StreamPair wire;
    Received in(*wire.server, nullptr);
    EXPECT_EQ(1, in.enableRoute(nullptr));
    EXPECT_EQ(nullptr, in.specificationVector());
    EXPECT_EQ(0, in.commandFilter());
    // Cleared first, so the 1 read back below can only have come from validateFailure().
    in.setStatus(0);
    EXPECT_EQ(1, in.validateFailure());
    EXPECT_EQ(1, in.getStatus());
    EXPECT_EQ(230, in.remoteVersion());  // no machine
    // The inbound side keeps no route word of its own here: a value put on the stream shows
    // through the transaction.
    wire.server->routeFlag(0x23000003);
    EXPECT_EQ(0x23000003, in.routeFlag());

    Sent out(34, QV_XactSchedd, QV_XactCM);
    EXPECT_EQ(1, out.enableRoute(nullptr));
    EXPECT_EQ(OutboundTransAction::RETRY, out.reInit(1));
    EXPECT_EQ(230, out.remoteVersion());  // the thread serves no machine
    EXPECT_EQ(SockStream, out.getSocketType());
}

TEST(TransactionDefaultsTest, OutboundRouteWord) {
    struct Case {
        int origin, destination, code;
        unsigned word;
    } cases[] = {
        {2, 3, 34, 0x23000022u},
        {2, 3, 19, 0x23000013u},
        {2, 0x13, 19, 0x23000013u},  // a destination above 15 keeps its low bits
        {12, 3, 228, 0xC30000E4u},   // origins of 8 and up set the sign bit
        {0, 0, 0, 0u},
    };
    // The origin fills the top four bits, the destination the next four and the code the low end:
    // 2, 3 and 34 (0x22) give 0x23000022. Destination 0x13 is cut to 3, so it yields the same word
    // as destination 3.
    for (const Case& c : cases) {
        Sent t(c.code, c.origin, c.destination);
        // Compared as unsigned because a word such as 0xC30000E4 is negative as an int.
        EXPECT_EQ(c.word, (unsigned)t.routeFlag()) << c.origin << " " << c.destination;
    }
}

TEST(TransactionDefaultsTest, OutboundVersionIsTheServedMachines) {
    Machine* machine = Machine::get_machine(testMachineName().c_str());
    ASSERT_NE(nullptr, machine);
    machine->setLastKnownVersion(210);
    Sent out(34, QV_XactSchedd, QV_XactCM);
    // The outbound side finds its peer's version through the current thread, not through an
    // argument. The machine is taken off again before the check, since this thread goes on to run
    // other tests and BaseAnswers expects 230 with none set.
    Thread::getThread()->remoteMachine(machine);
    int version = out.remoteVersion();
    Thread::getThread()->remoteMachine(nullptr);
    EXPECT_EQ(210, version);
}

TEST(AcknowledgementTest, SendAckIsOneIntAndTheEndOfRecord) {
    CapturedTransLog log(D_ALWAYS | D_STREAM);
    StreamPair wire;
    Received in(*wire.server, nullptr);
    EXPECT_EQ(1, in.send_ack(-3));
    // The first word is the record mark: the top bit says last fragment and the low 31 bits give
    // the length, here the 4 bytes of one int. The -3 travels in two's complement as 0xFFFFFFFD.
    EXPECT_EQ(xdrWords({0x80000004u, (unsigned)-3}), drainBytes(wire.clientFd->fd()));
    EXPECT_EQ(1, log.log().count("bool_t NetStream::endofrecord(bool_t), fd = " +
                                 std::to_string(wire.serverFd->fd()) + ".\n"));
    // The static form on a given stream writes the same.
    EXPECT_EQ(1, InboundTransAction::send_ack(*wire.server, 5));
    EXPECT_EQ(xdrWords({0x80000004u, 5}), drainBytes(wire.clientFd->fd()));
}

TEST(AcknowledgementTest, SendAckOnAClosedConnectionFails) {
    StreamPair wire;
    wire.clientFd->close();
    Received in(*wire.server, nullptr);
    EXPECT_EQ(0, in.send_ack(1));
}

TEST(AcknowledgementTest, ReceiveAckSkipsToTheNextRecord) {
    CapturedTransLog log(D_ALWAYS | D_STREAM);
    StreamPair wire;
    // The peer acknowledges with 1 and then sends a record of its own.
    writeBytes(wire.serverFd->fd(), xdrWords({0x80000004u, 1, 0x80000004u, 77}));
    Sent out(34, QV_XactSchedd, QV_XactCM);
    // An outbound transaction is built without a connection, so it must be given a stream before
    // receive_ack can read anything.
    out.setStream(wire.client.get());
    int ack = 0;
    EXPECT_EQ(1, out.receive_ack(ack));
    EXPECT_EQ(1, ack);
    EXPECT_EQ(1, log.log().count("bool_t NetStream::skiprecord(), fd = "));
    int next = 0;
    // No skip is made here: receive_ack has already moved past the acknowledgement's record, so
    // this read starts at the 77 of the next one.
    EXPECT_EQ(1, wire.client->route(next));
    EXPECT_EQ(77, next);
}

TEST(AcknowledgementTest, ReceiveAckFailureSkipsNothing) {
    CapturedTransLog log(D_ALWAYS | D_STREAM);
    StreamPair wire;
    wire.serverFd->close();
    Sent out(34, QV_XactSchedd, QV_XactCM);
    out.setStream(wire.client.get());
    // A value no peer sent, to show that a failed read leaves the caller's variable untouched.
    int ack = 99;
    EXPECT_EQ(0, out.receive_ack(ack));
    EXPECT_EQ(99, ack);
    EXPECT_EQ(0, log.log().count("skiprecord"));
}

std::vector<int> shutdownFds;
// Stands in for the TLS shutdown and notes which descriptor it was asked to close down, with -1
// for a null one.
void recordShutdown(FileDesc* fd) { shutdownFds.push_back(fd ? fd->fd() : -1); }

TEST(EndOfTransmissionTest, EndsTheRecordAndGivesUpControl) {
    StreamPair wire;
    shutdownFds.clear();
    EOTCmd::sslShutdownHook.store(recordShutdown);
    EOTCmd* eot = new EOTCmd;
    eot->get_ref(nullptr);
    EXPECT_EQ(0, eot->getCommand());

    // Control must be held beforehand, or the check after executeCommand would pass without
    // anything having been given up.
    ASSERT_EQ(1, Thread::gainControl());
    EXPECT_EQ(1, eot->executeCommand(wire.client.get()));
    EXPECT_FALSE(Thread::holdsControl());
    EXPECT_TRUE(shutdownFds.empty());  // not a TLS stream: only the record ends
    // A mark with the last-fragment bit and length 0: the record ends with no data in it, as
    // executeCommand itself writes no header.
    EXPECT_EQ(xdrWords({0x80000000u}), drainBytes(wire.serverFd->fd()));

    wire.client->securityMethod(SEC_SSL);
    EXPECT_EQ(1, eot->executeCommand(wire.client.get()));
    EXPECT_EQ(std::vector<int>{wire.clientFd->fd()}, shutdownFds);
    // The hook is static and outlives this test, so it is cleared to keep later
    // end-of-transmission commands from calling the recorder.
    EOTCmd::sslShutdownHook.store(nullptr);
    eot->rel_ref(nullptr);
}

TEST(EndOfTransmissionTest, FailsOnAClosedConnection) {
    StreamPair wire;
    wire.serverFd->close();
    EOTCmd eot;
    EXPECT_EQ(0, eot.executeCommand(wire.client.get()));
    EXPECT_EQ(0, eot.getStatus());
}

// Gives the lock switch a process object to find; without one installed, both switch functions
// leave the lock alone.
class NoCentralManager : public TransactionProcess {
public:
    string centralManagerName() override { return string(""); }
};

// A drain-like order: the base start, then the write lock; the read hold
// back before the base end.
class ConfigChanging : public InboundTransAction {
public:
    ConfigChanging(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void log_trans_start() override {
        InboundTransAction::log_trans_start();
        // The label becomes part of each lock message, and the test below matches on it.
        switchConfigToWrite(__PRETTY_FUNCTION__);
    }
    void log_trans_end() override {
        switchConfigToRead(__PRETTY_FUNCTION__);
        InboundTransAction::log_trans_end();
    }
    // Samples the lock between the two switches, the only point at which the write hold can be
    // seen from inside.
    void do_command() override { heldWrite = SemaphoreConfig::theConfigLock().holdsWrite(); }
    bool heldWrite = false;
};

TEST(ConfigLockSwitchTest, TradesTheReadHoldForTheWriteLockAndBack) {
    CredentialsOff no_credentials;
    NoCentralManager process;
    TransactionProcess::install(&process);
    SemaphoreConfig& lock = SemaphoreConfig::theConfigLock();
    // The switch trades away a read hold that the thread must already have, so the test takes one
    // first, as a listener would.
    SemaphoreConfig::lockConfigRead("listener");
    ASSERT_EQ(1, lock.holdCount());

    CapturedTransLog log(D_ALWAYS | D_LOCK);
    StreamPair wire;
    ConfigChanging t(*wire.server, nullptr);
    t.reExecute();
    Thread::loseControl();
    EXPECT_TRUE(t.heldWrite);
    EXPECT_EQ(1, lock.holdCount());
    EXPECT_FALSE(lock.holdsWrite());

    // The {anonymous} spelling is how GCC writes an unnamed namespace in __PRETTY_FUNCTION__;
    // another compiler may spell it differently and fail the match.
    const std::string start = "virtual void {anonymous}::ConfigChanging::log_trans_start()";
    const std::string end = "virtual void {anonymous}::ConfigChanging::log_trans_end()";
    std::vector<std::string> lines = log.log().taken();
    const char* expected[] = {
        "LOCK: %S: Unlocked Configuration, (Current state is ",
        "LOCK: %S: Attempting to lock Configuration for write, (Current state is ",
        "%S: Got Configuration write lock, (Current state is ",
        "LOCK: %E: Unlocked Configuration, (Current state is ",
        "LOCK: %E: Attempting to lock Configuration for read, (Current state is ",
        "%E: Got Configuration read lock, (Current state is ",
    };
    std::vector<std::string> lockLines;
    for (const std::string& l : lines)
        if (l.find("Configuration") != std::string::npos) lockLines.push_back(l);
    // Must stop the test on a mismatch, because the loop below indexes six lines without checking.
    ASSERT_EQ(6u, lockLines.size()) << log.log().all();
    for (int i = 0; i < 6; i++) {
        std::string want = expected[i];
        size_t at = want.find('%');
        // Replaces the two-character mark with the start or end label. In "LOCK: %S: Unlocked" the
        // mark is at 6, so the character at 7 chooses the label.
        want.replace(at, 2, want[at + 1] == 'S' ? start : end);
        // Only the beginning is matched; the lock state that follows is left to the two checks
        // after the loop.
        EXPECT_EQ(0u, lockLines[i].find(want)) << lockLines[i];
    }
    EXPECT_NE(std::string::npos, lockLines[0].find("remaining shared locks = 0)\n"));
    EXPECT_NE(std::string::npos, lockLines[5].find("shared locks = 1)\n"));

    SemaphoreConfig::unlockConfig("listener");
    // The process object is local to this test, so the global pointer must be dropped before it
    // goes out of scope.
    TransactionProcess::install(nullptr);
}

// Visitor that keeps records of the configuration lock labelled "switching", each as state/type.
// The listener's own lock and unlock carry another label and are left out.
void keepConfigRecord(const LOCK_RECORD& record, void* arg) {
    std::vector<std::string>* kept = static_cast<std::vector<std::string>*>(arg);
    if (record.desc == "Configuration Lock" && record.func_name == "switching")
        kept->push_back(std::to_string(record.state) + "/" + std::to_string(record.type));
}

TEST(ConfigLockSwitchTest, EachStepIsRecordedUnderTheLockRecordFlag) {
    NoCentralManager process;
    TransactionProcess::install(&process);
    SemaphoreConfig::lockConfigRead("listener");
    // Removes records left by earlier activity, so that the exact list compared below starts
    // empty.
    clearLockRecords();
    {
        CapturedTransLog log(D_ALWAYS | D_LOCKLOG);
        switchConfigToWrite("switching");
        switchConfigToRead("switching");
    }
    std::vector<std::string> kept;
    visitLockRecords(keepConfigRecord, &kept);
    // release, request and hold of the write lock; release, request and
    // hold of the read hold.
    const std::string release = std::to_string(LOCK_RELEASE) + "/2";
    // The type after the slash is 1 for the write lock and 0 for the read hold, while both
    // releases carry 2 whichever kind is let go.
    const std::string request = std::to_string(LOCK_REQUEST);
    const std::string hold = std::to_string(LOCK_HOLD);
    EXPECT_EQ((std::vector<std::string>{release, request + "/1", hold + "/1", release,
                                        request + "/0", hold + "/0"}),
              kept);
    SemaphoreConfig::unlockConfig("listener");
    TransactionProcess::install(nullptr);
}

TEST(ConfigLockSwitchTest, DoesNothingWithoutAProcessObject) {
    SemaphoreConfig& lock = SemaphoreConfig::theConfigLock();
    SemaphoreConfig::lockConfigRead("listener");
    CapturedTransLog log(D_ALWAYS | D_LOCK);
    switchConfigToWrite("no process");
    EXPECT_FALSE(lock.holdsWrite());
    switchConfigToRead("no process");
    // Still exactly one: neither call released the listener's hold, nor did the second add
    // another.
    EXPECT_EQ(1, lock.holdCount());
    EXPECT_EQ(0, log.log().count("Configuration"));
    SemaphoreConfig::unlockConfig("listener");
}

}  // namespace
