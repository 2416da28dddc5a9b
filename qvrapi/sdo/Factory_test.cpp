// Factories: the context factory by type, the replaceable allocators of the
// framework classes, and decoded objects of the class a program installed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/ObjectCoding.h"
#include "TestRecord.h"
#include "fwork/Machine.h"
#include "sdo/ContextFactory.h"

namespace {

class DaemonRecord : public TestRecord {
public:
    static DaemonRecord* make() { return new DaemonRecord; }
};

// A class whose constructor takes an argument, as a start order does.
class Order : public Context, public QvAllocatorSlot<Order, int> {
public:
    explicit Order(int to_master) : target_is_master(to_master) {}
    int target_is_master;
};

class DaemonOrder : public Order {
public:
    explicit DaemonOrder(int to_master) : Order(to_master) {}
    static DaemonOrder* make(int to_master) { return new DaemonOrder(to_master); }
};

class DaemonMachine : public Machine {
public:
    static DaemonMachine* make() { return new DaemonMachine; }
};

Context* makePlainContext() { return new Context; }

}  // namespace

TEST(ContextFactoryTest, AllocatorsByType) {
    EXPECT_EQ(nullptr, ContextFactory::allocator(QV_MaxType));
    EXPECT_EQ(nullptr, ContextFactory::allocate(QV_MaxType));
    Context* plain = Context::allocate_context(QV_ContextType);
    ASSERT_NE(nullptr, plain) << "a plain object always reads back";
    delete plain;

    // The table is shared by the whole process, so the entry added here is taken out again below.
    EXPECT_EQ(1, ContextFactory::add_context_allocator(QV_CtlParmsType, &makePlainContext));
    EXPECT_EQ(&makePlainContext, ContextFactory::allocator(QV_CtlParmsType));
    Context* made = Context::allocate_context(QV_CtlParmsType);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(0, made->display_ref()) << "no reference is taken for the caller";
    delete made;
    // Adding null is accepted and empties the entry: the result is 1, yet the type can no longer
    // be allocated.
    EXPECT_EQ(1, ContextFactory::add_context_allocator(QV_CtlParmsType, nullptr));
    EXPECT_EQ(nullptr, Context::allocate_context(QV_CtlParmsType));

    // Types run from 0 to MAX_TYPES - 1. The neighbours on both sides are refused with 0, and
    // allocate gives null for MAX_TYPES.
    EXPECT_EQ(0, ContextFactory::add_context_allocator(-1, &makePlainContext));
    EXPECT_EQ(0, ContextFactory::add_context_allocator(ContextFactory::MAX_TYPES, &makePlainContext));
    EXPECT_EQ(nullptr, ContextFactory::allocate(ContextFactory::MAX_TYPES));
}

TEST(ContextFactoryTest, DecodedObjectsAreOfTheInstalledClass) {
    installTestRecords();
    TestRecord source;
    source.count = 2;
    source.child.reset(new TestRecord);
    // Encoded once and decoded twice, so that the allocator slot is the only difference between
    // the two reads below. The child puts a nested object into the bytes.
    Bytes bytes = encoded([&](QvStream& s) { return source.route(s) == 1; });

    {
        DecodeStream in(bytes);
        Element* got = nullptr;
        ASSERT_EQ(1, Element::route_decode(*in, got));
        EXPECT_EQ(nullptr, dynamic_cast<DaemonRecord*>(got)) << "no allocator installed yet";
        delete got;
    }
    // The factory entry made by installTestRecords stays as it is. It goes through the slot at
    // each decode, so an install made after it still takes effect.
    TestRecord::install(&DaemonRecord::make);
    {
        DecodeStream in(bytes);
        Element* got = nullptr;
        ASSERT_EQ(1, Element::route_decode(*in, got));
        DaemonRecord* mine = dynamic_cast<DaemonRecord*>(got);
        ASSERT_NE(nullptr, mine);
        EXPECT_NE(nullptr, dynamic_cast<DaemonRecord*>(mine->child.get())) << "nested objects too";
        EXPECT_EQ(2, mine->count);
        delete mine;
    }
    // The slot is static: left set, it would make later tests in this process decode DaemonRecord
    // objects.
    TestRecord::_allocFcn = nullptr;
}

TEST(ClassFactoryTest, SlotsWithConstructorArguments) {
    Order* plain = Order::allocate(1);
    EXPECT_EQ(nullptr, dynamic_cast<DaemonOrder*>(plain));
    EXPECT_EQ(1, plain->target_is_master);
    delete plain;
    Order::install(&DaemonOrder::make);
    Order* mine = Order::allocate(0);
    EXPECT_NE(nullptr, dynamic_cast<DaemonOrder*>(mine));
    EXPECT_EQ(0, mine->target_is_master);
    delete mine;
    // A bare nullptr gives the compiler no class to deduce, so the class is named here.
    Order::install<DaemonOrder>(nullptr);
    plain = Order::allocate(1);
    EXPECT_EQ(nullptr, dynamic_cast<DaemonOrder*>(plain)) << "a null install restores the plain class";
    delete plain;
}

// The registry makes machines through the slot; a machine is an object of
// the model, keyed by its name.
TEST(MachineContextTest, RegistryMakesTheInstalledClass) {
    Machine::install(&DaemonMachine::make);
    Machine* m = Machine::get_machine("factory.test.host");
    // Emptied before the first assertion, since a failing ASSERT leaves the test at once and would
    // keep DaemonMachine installed for later tests.
    Machine::_allocFcn = nullptr;
    ASSERT_NE(nullptr, m);
    EXPECT_NE(nullptr, dynamic_cast<DaemonMachine*>(m));
    EXPECT_EQ(QV_ContextType, m->type());
    EXPECT_EQ(QV_MachineType, m->sub_type());
    EXPECT_STREQ("Machine", m->type_name());

    Element* key = m->key();
    string name;
    EXPECT_STREQ("factory.test.host", key->to_string(name).c_str());
    EXPECT_EQ(1, m->matches(key));
    key->deallocate();
    Element* other = Element::allocate_string("other.host");
    EXPECT_EQ(0, m->matches(other));
    other->deallocate();
    Element* number = Element::allocate_int(1);
    EXPECT_EQ(0, m->matches(number));
    number->deallocate();

    // With nothing but its name set, the machine writes two words, its type 6 and a 0; the name is
    // not among them.
    EXPECT_EQ(words({QV_MachineType, 0}), encoded([m](QvStream& s) { return m->route(s) == 1; }));
}

// The count changes under the reference lock from any thread; exactly one
// release deletes.
TEST(ContextReferenceTest, ConcurrentHoldersDeleteOnce) {
    // The counter runs over the whole process, so the test compares against its value at the
    // start.
    int destroyed = TestRecord::destroyed.load();
    TestRecord* r = new TestRecord;
    // A new object counts 0 references. With the owner's one held, the count moves between 1 and 5
    // while the four threads run, so none of their 2000 releases can reach 0 and delete the record
    // under another thread.
    r->get_ref("owner");
    std::vector<std::thread> holders;
    for (int t = 0; t < 4; t++)
        holders.emplace_back([r] {
            for (int i = 0; i < 500; i++) {
                r->get_ref("holder");
                r->rel_ref("holder");
            }
        });
    for (std::thread& t : holders) t.join();
    EXPECT_EQ(destroyed, TestRecord::destroyed.load());
    // The result is the count left. At 0 the record is gone, so r must not be used after this.
    EXPECT_EQ(0, r->rel_ref("owner"));
    EXPECT_EQ(destroyed + 1, TestRecord::destroyed.load());
}
