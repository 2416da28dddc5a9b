// The dispatch of received transactions: a header read off a real socket,
// the command table, CommandDriver<T>::run with its counts, filter, control
// lock handling and reference traces, and the acknowledgement read back by
// the sending end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TransactionScopes.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundCmTransAction.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/RouteWord.h"
#include "fwork/TransactionHeader.h"
#include "fwork/TransactionProcess.h"
#include "thread/Thread.h"

namespace {

// What the test transactions saw, reset by each test.
struct Journal {
    std::vector<std::string> steps;
    int destroyed = 0;
    bool heldControlInBody = false;
    bool wasThreadTransaction = false;
    int remoteVersion = 0;
    int streamPeerVersion = 0;
    void* parm = nullptr;
};
Journal journal;

// Reads an int and acknowledges it with the int + 1; records the order of
// the hooks around its body.
class PingTransaction : public InboundTransAction {
public:
    PingTransaction(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    ~PingTransaction() override { journal.destroyed++; }

    void set_thread_control() override {
        journal.steps.push_back("control");
        InboundTransAction::set_thread_control();
    }
    void log_trans_start() override {
        journal.steps.push_back("start");
        InboundTransAction::log_trans_start();
    }
    void log_trans_end() override {
        journal.steps.push_back("end");
        InboundTransAction::log_trans_end();
    }
    int validateFailure() override {
        journal.steps.push_back("validateFailure");
        // The peer waits for a reply even when it is not trusted.
        status = send_ack(-2);
        return status;
    }
    void do_command() override {
        journal.steps.push_back("body");
        journal.heldControlInBody = Thread::holdsControl();
        Thread* self = Thread::getThread();
        journal.wasThreadTransaction = self != nullptr && self->transaction() == this;
        journal.remoteVersion = remoteVersion();
        journal.streamPeerVersion = stream->peerVersion();
        journal.parm = getParm();
        int value = 0;
        status = stream->route(value);
        if (status) status = send_ack(value + 1);
    }
};

// Runs beside whoever holds the global control lock.
class UncontrolledPing : public PingTransaction {
public:
    UncontrolledPing(QvStream& s, Machine* m) : PingTransaction(s, m) {}
    void set_thread_control() override {
        journal.steps.push_back("control");
        Thread::loseControl();
    }
};

class RefusingTransaction : public PingTransaction {
public:
    RefusingTransaction(QvStream& s, Machine* m) : PingTransaction(s, m) {}
    int commandFilter() override { return 1; }
};

// An order of the central manager.
class CmOrder : public InboundCmTransAction {
public:
    CmOrder(QvStream& s, Machine* m) : InboundCmTransAction(s, m) {}
    ~CmOrder() override { journal.destroyed++; }
    void do_command() override {
        journal.steps.push_back("body");
        status = send_ack(1);
    }
};

// The sending end's view, for reading the acknowledgement.
class TestOutbound : public OutboundTransAction {
public:
    explicit TestOutbound(int code) : OutboundTransAction(code, SockStream) {}
    void do_command() override {}
};

class FixedProcess : public TransactionProcess {
public:
    explicit FixedProcess(const char* manager) : manager(manager) {}
    string centralManagerName() override { return string(manager.c_str()); }
    std::string manager;
};

const int PING = 7;     // any code the table accepts
const int REFUSED = 8;
const int UNCONTROLLED = 9;
const int ORDER = 3;    // JobStartCmd, an order of the central manager

class CommandDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        no_credentials.reset(new CredentialsOff);
        journal = Journal();
        machine = Machine::get_machine(testMachineName().c_str());
        ASSERT_NE(nullptr, machine);
        table.set(PING, "PingCmd", CommandDriver<PingTransaction>::run);
        table.set(REFUSED, "RefusedCmd", CommandDriver<RefusingTransaction>::run);
        table.set(UNCONTROLLED, "UncontrolledCmd", CommandDriver<UncontrolledPing>::run);
        table.set(ORDER, "JobStartCmd", CommandDriver<CmOrder>::run);
    }
    void TearDown() override {
        Thread::loseControl();
        InboundTransAction::peerCheck.store(nullptr);
        TransactionProcess::install(nullptr);
        no_credentials.reset();
    }

    // The sender: header, an int body unless `value` is null, end of record.
    void send(int code, const int* value, int version = QV_PROTOCOL_VERSION) {
        TransactionHeader header(routeWord(QV_XactSchedd, QV_XactCM, code), "sender.host");
        header.version = version;
        ASSERT_EQ(1, header.encode(*wire.client));
        if (value) {
            int v = *value;
            ASSERT_EQ(1, wire.client->route(v));
        }
        ASSERT_TRUE(wire.client->endofrecord(TRUE));
    }

    // The listener's part: read the header, note the sender's version,
    // dispatch through the table.
    int receive(void* parm = nullptr) {
        TransactionHeader header;
        EXPECT_EQ(TransactionHeader::HEADER_OK, header.decode(*wire.server));
        header.recordSender(machine);
        const CommandTableMember* member = table.lookup(routeCode(header.route_word));
        EXPECT_NE(nullptr, member);
        if (member == nullptr) return -1;
        return member->run(*wire.server, machine, parm);
    }

    // The sender reads the acknowledgement.
    int readAck(int& ack) {
        TestOutbound reader(PING);
        reader.setStream(wire.client.get());
        return reader.receive_ack(ack);
    }

    int count(TransActionCounter::countType type) {
        return machine->transActionCounter().getData(type);
    }

    std::unique_ptr<CredentialsOff> no_credentials;
    StreamPair wire;
    CommandTable table;
    Machine* machine = nullptr;
};

TEST_F(CommandDriverTest, PingIsAcknowledgedAndCounted) {
    CapturedTransLog log(D_ALWAYS | D_REFCOUNT);
    int value = 41, marker = 0;
    send(PING, &value);
    EXPECT_EQ(1, receive(&marker));

    int ack = 0;
    EXPECT_EQ(1, readAck(ack));
    EXPECT_EQ(42, ack);
    EXPECT_EQ(&marker, journal.parm);
    EXPECT_EQ(1, journal.destroyed);
    EXPECT_EQ(1, count(TransActionCounter::TOTAL_IN_TRANSACTIONS));
    EXPECT_EQ(0, count(TransActionCounter::FAILED_IN_TRANSACTIONS));

    // The body ran controlled, as the thread's transaction, between the
    // framework's hooks; the driver gave the control lock up afterwards.
    EXPECT_EQ((std::vector<std::string>{"control", "start", "body", "end"}), journal.steps);
    EXPECT_TRUE(journal.heldControlInBody);
    EXPECT_TRUE(journal.wasThreadTransaction);
    EXPECT_FALSE(Thread::holdsControl());
    EXPECT_EQ(nullptr, Thread::getThread()->transaction());

    const std::string driver =
        "CommandDriver<T>::run(QvStream&, Machine*, void*) [with T = {anonymous}::PingTransaction]";
    std::vector<std::string> lines = log.log().taken();
    ASSERT_EQ(2u, lines.size()) << log.log().all();
    EXPECT_NE(std::string::npos, lines[0].find(driver + ": Transaction[0x")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("] reference count incremented to 1\n"));
    EXPECT_NE(std::string::npos, lines[1].find(driver + ": Transaction[0x")) << lines[1];
    EXPECT_NE(std::string::npos, lines[1].find("] reference count decremented to 0\n"));
}

TEST_F(CommandDriverTest, SeveralTransactionsShareOneConnection) {
    for (int i = 0; i < 3; i++) {
        send(PING, &i);
        EXPECT_EQ(1, receive());
        // The listener moves past what is left of the record.
        ASSERT_TRUE(wire.server->skiprecord());
        int ack = -1;
        EXPECT_EQ(1, readAck(ack));
        EXPECT_EQ(i + 1, ack);
    }
    EXPECT_EQ(3, count(TransActionCounter::TOTAL_IN_TRANSACTIONS));
    EXPECT_EQ(3, journal.destroyed);
}

TEST_F(CommandDriverTest, FilterRefusesWithoutRunningOrFailing) {
    CapturedTransLog log(D_ALWAYS | 0x8);
    int value = 1;
    send(REFUSED, &value);
    ASSERT_EQ(1, Thread::gainControl());
    EXPECT_EQ(1, receive());
    // Refused: counted as received, not failed, the body never ran and the
    // control lock the thread held is still held.
    EXPECT_TRUE(Thread::holdsControl());
    EXPECT_TRUE(journal.steps.empty());
    EXPECT_EQ(1, journal.destroyed);
    EXPECT_EQ(1, count(TransActionCounter::TOTAL_IN_TRANSACTIONS));
    EXPECT_EQ(0, count(TransActionCounter::FAILED_IN_TRANSACTIONS));
    EXPECT_EQ((std::vector<std::string>{"trans_test: Filter prevented transaction from executing.\n"}),
              log.log().taken());
}

TEST_F(CommandDriverTest, FilterMessageNeedsItsFlag) {
    CapturedTransLog log(D_ALWAYS);
    int value = 1;
    send(REFUSED, &value);
    EXPECT_EQ(1, receive());
    EXPECT_EQ(0, log.log().count("Filter prevented"));
}

TEST_F(CommandDriverTest, FailedBodyIsCountedAndEndsTheConnection) {
    // No body: the handler's read fails and leaves the status 0.
    send(PING, nullptr);
    EXPECT_EQ(0, receive());
    EXPECT_EQ(1, count(TransActionCounter::TOTAL_IN_TRANSACTIONS));
    EXPECT_EQ(1, count(TransActionCounter::FAILED_IN_TRANSACTIONS));
    EXPECT_EQ(1, journal.destroyed);
    EXPECT_FALSE(Thread::holdsControl());
}

TEST_F(CommandDriverTest, StreamWithoutConnectionGivesZero) {
    // A memory stream holding one good record: the run succeeds, but there
    // is no connection to carry another transaction.
    datum record;
    {
        QvStream writer(&record, XDR_ENCODE);
        TransactionHeader header(routeWord(QV_XactSchedd, QV_XactCM, PING), "sender.host");
        ASSERT_EQ(1, header.encode(writer));
        int value = 5;
        ASSERT_EQ(1, writer.route(value));
        ASSERT_EQ(1, writer.close());
    }
    QvStream reader(&record, XDR_DECODE);
    TransactionHeader header;
    ASSERT_EQ(TransactionHeader::HEADER_OK, header.decode(reader));
    EXPECT_EQ(0, CommandDriver<PingTransaction>::run(reader, machine, nullptr));
    EXPECT_EQ(4u, journal.steps.size());  // the body ran and acknowledged
    EXPECT_EQ(0, count(TransActionCounter::FAILED_IN_TRANSACTIONS));
    free(record.dptr);
}

TEST_F(CommandDriverTest, UncontrolledTransactionRunsWithoutTheControlLock) {
    int value = 2;
    send(UNCONTROLLED, &value);
    ASSERT_EQ(1, Thread::gainControl());
    EXPECT_EQ(1, receive());
    EXPECT_FALSE(journal.heldControlInBody);
    EXPECT_FALSE(Thread::holdsControl());
    int ack = 0;
    EXPECT_EQ(1, readAck(ack));
    EXPECT_EQ(3, ack);
}

TEST_F(CommandDriverTest, FailedPeerCheckRunsValidateFailure) {
    InboundTransAction::peerCheck.store([](InboundTransAction&) { return 0; });
    int value = 9;
    send(PING, &value);
    EXPECT_EQ(1, receive());
    EXPECT_EQ((std::vector<std::string>{"control", "validateFailure"}), journal.steps);
    int ack = 0;
    EXPECT_EQ(1, readAck(ack));
    EXPECT_EQ(-2, ack);
}

TEST_F(CommandDriverTest, PeerVersionIsLearnedFromTheHeader) {
    EXPECT_EQ(-1, machine->getLastKnownVersion());
    // The connection's thread serves the sending machine.
    Thread::getThread()->remoteMachine(machine);
    int value = 0;
    send(PING, &value, 229);
    EXPECT_EQ(1, receive());
    Thread::getThread()->remoteMachine(nullptr);
    EXPECT_EQ(229, machine->getLastKnownVersion());
    EXPECT_EQ(229, journal.remoteVersion);
    EXPECT_EQ(229, journal.streamPeerVersion);
}

TEST_F(CommandDriverTest, CentralManagerOrdersAreTakenOnlyFromIt) {
    CapturedTransLog log(D_ALWAYS | 0x8);
    const std::string sender = machine->getName().c_str();
    struct Case {
        bool process;         // a process object is installed
        std::string manager;  // its central manager
        bool accepted;
    } cases[] = {
        {false, "", false},
        {true, "", false},
        {true, "some.other.host", false},
        {true, sender + ".longer", false},
        {true, sender, true},
    };
    for (const Case& c : cases) {
        journal = Journal();
        FixedProcess process(c.manager.c_str());
        TransactionProcess::install(c.process ? &process : nullptr);
        log.log().clear();
        int value = 0;
        send(ORDER, &value);
        EXPECT_EQ(1, receive()) << c.manager;
        ASSERT_TRUE(wire.server->skiprecord());
        EXPECT_EQ(c.accepted, !journal.steps.empty()) << c.manager;
        EXPECT_EQ(c.accepted ? 0 : 1, log.log().count("Filter prevented")) << c.manager;
        if (c.accepted) {
            int ack = 0;
            EXPECT_EQ(1, readAck(ack));
        }
        TransactionProcess::install(nullptr);
    }
    EXPECT_EQ(5, count(TransActionCounter::TOTAL_IN_TRANSACTIONS));
    EXPECT_EQ(0, count(TransActionCounter::FAILED_IN_TRANSACTIONS));
}

TEST(CommandTableTest, HoldsOneMemberPerCode) {
    CommandTable table;
    EXPECT_EQ(250, table.size());
    EXPECT_EQ(nullptr, table.lookup(PING));  // empty until filled
    EXPECT_EQ(0, table.set(249, "Last", CommandDriver<PingTransaction>::run));
    ASSERT_NE(nullptr, table.lookup(249));
    EXPECT_STREQ("Last", table.lookup(249)->name.c_str());
    EXPECT_EQ(-1, table.set(250, "Past", CommandDriver<PingTransaction>::run));
    EXPECT_EQ(-1, table.set(-1, "Before", CommandDriver<PingTransaction>::run));
    EXPECT_EQ(nullptr, table.lookup(250));
    EXPECT_EQ(nullptr, table.lookup(-1));
    // A name without a function is a code the daemon does not accept.
    EXPECT_EQ(0, table.set(5, "NoFunction", nullptr));
    EXPECT_EQ(nullptr, table.lookup(5));
}

}  // namespace
