// A machine usage's CPU usage list as a peer may send it: what fits
// replaces the list, and whatever does not fit (an object where the array
// belongs, an array with a member of another class, a plain value) fails
// the decoding without keeping an object alive.
#include <gtest/gtest.h>

#include <functional>

#include "support/ObjectCoding.h"
#include "job/NodeMachineUsage.h"

namespace {

// Counts the objects of the class the factory makes while decoding, so a
// test sees one that nobody freed in any build, not only under a leak
// checker.
template <class T>
struct Counted : public T {
    static int live;
    Counted() { live++; }
    ~Counted() override { live--; }
    static Counted* make() { return new Counted(); }
};
template <class T>
int Counted<T>::live = 0;

typedef Counted<NodeMachineUsage> CountedUsage;
typedef Counted<CpuUsage> CountedCpuUsage;

class NodeMachineUsageTest : public ::testing::Test {
protected:
    void SetUp() override {
        NodeMachineUsage::install(&CountedUsage::make);
        CpuUsage::install(&CountedCpuUsage::make);
    }
    void TearDown() override {
        NodeMachineUsage::_allocFcn.store(nullptr);
        CpuUsage::_allocFcn.store(nullptr);
    }
};

// A usage (type tag and entries) whose CPU usage entry holds what `value`
// writes.
Bytes usageWith(const std::function<bool(QvStream&)>& value) {
    return encoded([&](QvStream& s) {
        int tag = QV_NodeMachineUsageType;
        int count = QV_VarNodeMachineUsageCount;
        int one = 1;
        int usages = QV_VarNodeMachineUsageCpuUsages;
        int end = QV_EndOfContext;
        Element* c = Element::allocate_int(one);
        bool ok = s.route(tag) && s.route(count) && c->route(s) && s.route(usages) && value(s) &&
                  s.route(end);
        c->deallocate();
        return ok;
    });
}

bool writeArray(QvStream& s, std::initializer_list<Element*> members) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    for (Element* m : members) array->insert(m);
    bool ok = array->route(s) != 0;
    array->deallocate();
    return ok;
}

TEST_F(NodeMachineUsageTest, CpuUsageListTakesOnlyAnArrayOfCpuUsages) {
    struct Case {
        const char* what;
        std::function<bool(QvStream&)> value;
        bool decodes;
    };
    const Case cases[] = {
        {"an array of CPU usages",
         [](QvStream& s) { return writeArray(s, {new CpuUsage(), new CpuUsage()}); }, true},
        {"an empty array", [](QvStream& s) { return writeArray(s, {}); }, true},
        {"a machine usage where the array belongs",
         [](QvStream& s) {
             NodeMachineUsage* inner = new NodeMachineUsage();
             inner->get_ref("test");
             bool ok = inner->route(s) != 0;
             inner->rel_ref("test");
             return ok;
         },
         false},
        {"an array holding a machine usage",
         [](QvStream& s) { return writeArray(s, {new CpuUsage(), new NodeMachineUsage()}); }, false},
        {"an array holding an integer",
         [](QvStream& s) { return writeArray(s, {new CpuUsage(), Element::allocate_int(3)}); }, false},
        {"an integer", [](QvStream& s) {
             Element* e = Element::allocate_int(7);
             bool ok = e->route(s) != 0;
             e->deallocate();
             return ok;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = usageWith(c.value);
        ASSERT_EQ(0, CountedUsage::live);
        ASSERT_EQ(0, CountedCpuUsage::live);
        {
            DecodeStream in(bytes);
            Element* e = nullptr;
            EXPECT_EQ(c.decodes, Element::route_decode(*in, e) == 1);
            NodeMachineUsage* usage = dynamic_cast<NodeMachineUsage*>(e);
            EXPECT_EQ(c.decodes, usage != nullptr);
            if (usage != nullptr) {
                EXPECT_EQ(1, usage->count());
                EXPECT_EQ((size_t)CountedCpuUsage::live, usage->cpuUsages().size());
                for (CpuUsage* u : usage->cpuUsages()) EXPECT_EQ(1, u->display_ref()) << "the list's own";
            }
            Element::discard(e);
        }
        EXPECT_EQ(0, CountedUsage::live) << "every machine usage decoded is freed";
        EXPECT_EQ(0, CountedCpuUsage::live) << "every CPU usage decoded is freed";
    }
}

// A list that does not fit leaves the one held before as it was.
TEST_F(NodeMachineUsageTest, AListThatDoesNotFitKeepsTheHeldOne) {
    CpuUsage* held = new CpuUsage();
    held->get_ref("test");
    NodeMachineUsage* usage = new NodeMachineUsage();
    usage->get_ref("test");
    usage->cpuUsages({held});
    Bytes bytes = usageWith([](QvStream& s) { return writeArray(s, {Element::allocate_int(3)}); });
    DecodeStream in(bytes);
    Element* e = usage;
    EXPECT_EQ(0, Element::route_decode(*in, e));
    EXPECT_EQ(1, usage->count()) << "the entries before it were read";
    ASSERT_EQ(1u, usage->cpuUsages().size());
    EXPECT_EQ(held, usage->cpuUsages()[0]);
    EXPECT_EQ(2, held->display_ref());
    usage->rel_ref("test");
    EXPECT_EQ(1, held->display_ref());
    held->rel_ref("test");
}

}  // namespace
