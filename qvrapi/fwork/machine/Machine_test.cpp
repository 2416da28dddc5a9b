// The machine registry: get and find with their references, name order,
// reference traces, the protocol version under its lock, addresses from the
// host map, the transaction counters and the streams' peer version.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/TransactionScopes.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/TransActionCounter.h"
#include "thread/Thread.h"

namespace {

// The first find must come back empty, which shows that finding does not file a machine. The count
// then goes from 1 to 2 with the referenced find and back to 1 with the release.
TEST(MachineRegistryTest, GetCreatesOnceAndFindReferences) {
    std::string name = testMachineName();
    EXPECT_EQ(nullptr, Machine::find_machine(name.c_str()));
    Machine* made = Machine::get_machine(name.c_str());
    ASSERT_NE(nullptr, made);
    EXPECT_STREQ(name.c_str(), made->getName().c_str());
    EXPECT_EQ(made, Machine::get_machine(name.c_str()));
    EXPECT_EQ(1, made->display_ref());  // the registry's own

    EXPECT_EQ(made, Machine::find_machine(name.c_str()));
    // A plain find leaves the count alone.
    EXPECT_EQ(1, made->display_ref());
    EXPECT_EQ(made, Machine::find_machine(name.c_str(), 1));
    EXPECT_EQ(2, made->display_ref());
    EXPECT_EQ(1, made->rel_ref("test"));
    EXPECT_EQ(-1, made->getLastKnownVersion());
}

// Covers null, empty, a space and a line break; find_machine() must also take a null name when a
// reference is asked for.
TEST(MachineRegistryTest, InvalidNamesMakeNoMachine) {
    const char* bad[] = {nullptr, "", "two words", "line\nbreak"};
    for (const char* name : bad) EXPECT_EQ(nullptr, Machine::get_machine(name));
    EXPECT_EQ(nullptr, Machine::find_machine(nullptr, 1));
}

// Comparison minds case and a trailing dot, and a null name equals an empty one. Both overloads
// are held to the same table.
TEST(MachineRegistryTest, NameCompare) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"node1", "node1", true},   {"node1", "node2", false}, {"Node1", "node1", false},
        {"node1", "node1.", false}, {"", nullptr, true},       {nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, Machine::nameCompare(c.a, c.b) == 0) << c.a << " " << c.b;
        EXPECT_EQ(c.equal, Machine::nameCompare(string(c.a), string(c.b)) == 0);
    }
}

// Filed as c, a, b and expected back as a, b, c, so the order of filing cannot pass for the order
// of names.
TEST(MachineRegistryTest, NamePathWalksInNameOrder) {
    std::string base = testMachineName("");
    std::vector<std::string> names = {base + "c", base + "a", base + "b"};
    for (const std::string& n : names) ASSERT_NE(nullptr, Machine::get_machine(n.c_str()));

    std::vector<std::string> walked;
    // Held for the whole walk, since a machine filed meanwhile would change the index under the
    // cursor.
    Machine::MachineSync.pr();
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr;
         m = Machine::machineNamePath.next(cursor)) {
        std::string n = m->getName().c_str();
        // The registry is shared by the whole process, so machines of other tests are left out by
        // the prefix.
        if (n.compare(0, base.size(), base) == 0) walked.push_back(n);
    }
    Machine::MachineSync.v();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, walked);
}

// Eight threads race for one name. They must all get the same pointer, and a count of 1 shows that
// the registry's reference was taken once and not by the threads that lost.
TEST(MachineRegistryTest, ConcurrentGetsFileOneMachine) {
    std::string name = testMachineName();
    std::vector<Machine*> got(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector already at full size, so the slots need no lock.
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&, i] { got[i] = Machine::get_machine(name.c_str()); });
    for (std::thread& t : threads) t.join();
    for (Machine* m : got) EXPECT_EQ(got[0], m);
    EXPECT_EQ(1, got[0]->display_ref());
}

int deletedMachines = 0;
// Counts its destructions, so a test can see that the last release really deleted the object.
class CountedMachine : public Machine {
public:
    ~CountedMachine() override { deletedMachines++; }
};

// D_ALWAYS is on in each case because the trace lines are printed under it; the cases differ in
// the two reference flags alone.
TEST(MachineReferenceTest, TracesNeedBothFlagsAndSurviveTheDelete) {
    struct Case {
        DebugFlags flags;
        bool traced;
    } cases[] = {
        {D_ALWAYS | D_REFCOUNT | D_MACHINE, true},
        {D_ALWAYS | D_REFCOUNT, false},
        {D_ALWAYS | D_MACHINE, false},
    };
    for (const Case& c : cases) {
        CapturedTransLog log(c.flags);
        deletedMachines = 0;
        // Made directly and not through get_machine(), so there is no registry reference: the
        // count starts at 0 and the second release brings it back there.
        CountedMachine* m = new CountedMachine;
        m->setName("traced.host");
        EXPECT_EQ(1, m->get_ref(nullptr));
        EXPECT_EQ(2, m->get_ref("queue"));
        EXPECT_EQ(1, m->rel_ref("queue"));
        EXPECT_EQ(0, m->rel_ref(nullptr));
        // `m` is dangling from here on; the checks that follow use the counter and the log.
        EXPECT_EQ(1, deletedMachines);
        std::vector<std::string> expected;
        if (c.traced)
            expected = {
                "+REF(MACHINE): traced.host: count incremented to 1, label NULL.\n",
                "+REF(MACHINE): traced.host: count incremented to 2, label queue.\n",
                "-REF(MACHINE): traced.host: count decremented to 1, label queue.\n",
                // Written after the machine is gone, from the copied name.
                "-REF(MACHINE): traced.host: count decremented to 0, label NULL.\n",
            };
        EXPECT_EQ(expected, log.log().taken()) << c.flags;
    }
}

// A new machine has a count of 0, so a single release takes it to -1.
TEST(MachineReferenceDeathTest, ReleaseBelowZeroAborts) {
    // This style runs the test binary anew for the child instead of going on from a bare fork,
    // which matters in a process where other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Machine* m = new Machine;
            m->setName("over.released");
            m->rel_ref("extra");
        },
        "-REF\\(MACHINE\\): over.released: count decremented to -1, label extra.");
}

// The lock traces name the function that took the lock, which proves that the setter and the
// getter each lock for themselves.
TEST(MachineVersionTest, ReadAndWrittenUnderTheProtocolLock) {
    Machine* m = Machine::get_machine(testMachineName().c_str());
    ASSERT_NE(nullptr, m);
    // Capturing starts after get_machine(), so the locking done there is not among the lines
    // counted below.
    CapturedTransLog log(D_ALWAYS | D_LOCK);
    m->setLastKnownVersion(229);
    EXPECT_EQ(229, m->getLastKnownVersion());
    std::vector<std::string> lines = log.log().taken();
    // Request, hold and release, for the write and then the read.
    ASSERT_EQ(6u, lines.size()) << log.log().all();
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(std::string::npos, lines[i].find("void Machine::setLastKnownVersion(int)"))
            << lines[i];
        EXPECT_NE(std::string::npos, lines[3 + i].find("int Machine::getLastKnownVersion()"))
            << lines[3 + i];
    }
    for (const std::string& l : lines) EXPECT_NE(std::string::npos, l.find("protocol lock")) << l;
}

// The map gives the name two addresses and a longer name, which merely ends in it, a third. The
// count of 2 shows that names are matched whole.
TEST(MachineAddressTest, AddressesComeFromTheHostMap) {
    std::string name = testMachineName();
    std::string text = "127.0.30.1 " + name + "\n127.0.30.2 " + name + "\n127.0.30.3 other." +
                       name + "\n";
    ASSERT_EQ(0, HostMap::theHostMap().parse(text.c_str(), "test"));
    Machine* m = Machine::get_machine(name.c_str());
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2, m->get_addr_info());
    std::vector<HostAddress> addresses = m->addresses();
    ASSERT_EQ(2u, addresses.size());
    EXPECT_STREQ("127.0.30.1", addresses[0].text().c_str());
    EXPECT_STREQ("127.0.30.2", addresses[1].text().c_str());

    // A connection from 127.0.30.2 comes from this machine, whatever it says.
    struct sockaddr_in from;
    memset(&from, 0, sizeof(from));
    from.sin_family = AF_INET;
    // The map's lines hold no ports, so the port plays no part in finding the machine.
    from.sin_port = htons(40000);
    inet_pton(AF_INET, "127.0.30.2", &from.sin_addr);
    EXPECT_EQ(m, Machine::find_machine_by_address(reinterpret_cast<struct sockaddr*>(&from),
                                                  sizeof(from)));
    // An address that is not in the map yields no machine, rather than one named after the
    // address.
    inet_pton(AF_INET, "127.0.30.9", &from.sin_addr);
    EXPECT_EQ(nullptr, Machine::find_machine_by_address(reinterpret_cast<struct sockaddr*>(&from),
                                                        sizeof(from)));
    ASSERT_EQ(0, HostMap::theHostMap().parse("", "test"));
}

// A numeric name is converted by the resolver without asking a name server, so this takes the path
// past the host map and still needs no network. The count of 1 relies on the lookup asking for one
// socket type.
TEST(MachineAddressTest, NumericNameResolvesWithoutTheMap) {
    Machine* m = Machine::get_machine("127.0.30.77");
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(1, m->get_addr_info());
    EXPECT_STREQ("127.0.30.77", m->addresses()[0].text().c_str());
}

// Type i is counted i + 1 times, from once for type 0 to six times for type 5. As the totals
// differ, two types sharing a counter or swapped would show.
TEST(TransActionCounterTest, EachTypeCountsApart) {
    TransActionCounter counter;
    const TransActionCounter::countType types[] = {
        TransActionCounter::TOTAL_CONNECTIONS,       TransActionCounter::FAILED_CONNECTIONS,
        TransActionCounter::TOTAL_IN_TRANSACTIONS,   TransActionCounter::FAILED_IN_TRANSACTIONS,
        TransActionCounter::TOTAL_OUT_TRANSACTIONS,  TransActionCounter::FAILED_OUT_TRANSACTIONS,
    };
    for (int i = 0; i < 6; i++) {
        // Pins the enum's values to 0 through 5, in the order listed above.
        EXPECT_EQ(i, (int)types[i]);
        for (int n = 0; n <= i; n++) counter.incrData(types[i]);
    }
    for (int i = 0; i < 6; i++) EXPECT_EQ(i + 1, counter.getData(types[i]));
    counter.incrData((TransActionCounter::countType)6);  // not a counter: nothing happens
    EXPECT_EQ(0, counter.getData((TransActionCounter::countType)6));
}

// Four threads add 1000 each; an increment made outside the lock could be lost and leave the total
// short of 4000.
TEST(TransActionCounterTest, ConcurrentCountsAreNotLost) {
    TransActionCounter counter;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&] {
            for (int n = 0; n < 1000; n++)
                counter.incrData(TransActionCounter::TOTAL_IN_TRANSACTIONS);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(4000, counter.getData(TransActionCounter::TOTAL_IN_TRANSACTIONS));
}

// Follows the answer through its three states: no machine served, a machine with no version yet,
// and a machine with a known version. The hook reads the running thread's machine at each call, so
// the same stream changes its answer.
TEST(PeerVersionTest, SocketStreamsCodeForTheServedMachine) {
    Machine* m = Machine::get_machine(testMachineName().c_str());
    ASSERT_NE(nullptr, m);
    StreamPair wire;
    Thread* self = Thread::getThread();
    ASSERT_NE(nullptr, self);

    EXPECT_EQ(230, wire.client->peerVersion());  // the thread serves no machine
    self->remoteMachine(m);
    EXPECT_EQ(-1, wire.client->peerVersion());  // not heard from yet: passed on
    // Set on the machine and not on the stream, which has to ask again to see it.
    m->setLastKnownVersion(210);
    EXPECT_EQ(210, wire.client->peerVersion());
    EXPECT_EQ(210, wire.client->getCommonVersion());
    // Ends the tie to the machine, so that later tests on this thread start without one, and shows
    // the stream returning to 230.
    self->remoteMachine(nullptr);
    EXPECT_EQ(230, wire.client->peerVersion());
}

}  // namespace
