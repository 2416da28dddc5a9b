// The adapter kinds travel with the machine and answer for their kind tree;
// the listings' two adapter tests read them off a decoded machine.
#include "MachineAdapters.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "config/QvMachine.h"
#include "support/ObjectCoding.h"

namespace {

// A factory rather than a pointer, so that each machine built from a table row gets a fresh
// adapter of its own.
typedef std::function<QvAdapter*()> Make;

// Returns its argument so that a lambda can create and name an adapter in one expression.
QvAdapter* named(QvAdapter* a, const char* name) {
    a->adapterName(name);
    return a;
}

// A machine with the adapters, through its coding and back.
void decodedMachine(const std::vector<Make>& adapters, QvMachine& in) {
    QvMachine out;
    out.setName("kinds.host");
    for (const Make& make : adapters) {
        out.addAdapter(make());  // the list's reference is the only one
    }
    // The route call has to return 1 both when encoding and when decoding; anything else counts as
    // a failure.
    Bytes bytes = encoded([&](QvStream& s) { return out.route(s) == 1; });
    DecodeStream stream(bytes);
    ASSERT_EQ(1, in.route(*stream));
    // The callers index the decoded list by table row, so a different length must stop them first.
    // ASSERT only leaves this helper, which is why they wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(adapters.size(), in.adapters().size());
}

TEST(MachineAdaptersTest, KindsTravelAndAnswerForTheirKindTree) {
    // Each row pairs an adapter class with its own type and the kinds above it. A striped adapter,
    // for example, must answer for the plain, switch and striped kinds and deny the other four.
    const struct {
        int type;
        Make make;
        std::vector<int> kinds;  // the kinds it is, of the seven
    } adapters[] = {
        {QV_AdapterType, [] { return named(new QvAdapter, "eth0"); }, {QV_AdapterType}},
        {QV_AggregateAdapterType, [] { return named(new QvAggregateAdapter, "bond0"); },
         {QV_AdapterType, QV_AggregateAdapterType}},
        {QV_SwitchAdapterType, [] { return named(new QvSwitchAdapter, "sn0"); },
         {QV_AdapterType, QV_SwitchAdapterType}},
        {QV_StripedAdapterType, [] { return named(new QvStripedAdapter, "ml0"); },
         {QV_AdapterType, QV_SwitchAdapterType, QV_StripedAdapterType}},
        {QV_InfiniBandAdapterType, [] { return named(new QvInfiniBandAdapter, "ib0"); },
         {QV_AdapterType, QV_SwitchAdapterType, QV_InfiniBandAdapterType}},
        {QV_InfiniBandAdapterPortType, [] { return named(new QvInfiniBandAdapterPort, "ib0p1"); },
         {QV_AdapterType, QV_SwitchAdapterType, QV_InfiniBandAdapterPortType}},
        {QV_HFIAdapterType, [] { return named(new QvHFIAdapter, "hfi0"); },
         {QV_AdapterType, QV_SwitchAdapterType, QV_HFIAdapterType}},
    };
    // Asking every adapter about all seven kinds also checks the denials, not just the kinds
    // listed in its row.
    const int ALL[] = {QV_AdapterType,           QV_AggregateAdapterType,      QV_SwitchAdapterType,
                       QV_StripedAdapterType,    QV_InfiniBandAdapterType,     QV_InfiniBandAdapterPortType,
                       QV_HFIAdapterType};
    std::vector<Make> makes;
    for (const auto& a : adapters) makes.push_back(a.make);
    QvMachine in;
    ASSERT_NO_FATAL_FAILURE(decodedMachine(makes, in));
    // Row i is compared with decoded adapter i, so the test also relies on the coding keeping the
    // order of the list.
    for (size_t i = 0; i < sizeof adapters / sizeof adapters[0]; i++) {
        const QvAdapter* got = in.adapters()[i];
        SCOPED_TRACE(got->type_name());
        EXPECT_EQ(adapters[i].type, got->sub_type());
        for (int kind : ALL) {
            bool is = false;
            for (int k : adapters[i].kinds) is = is || k == kind;
            // isKindOf is expected to give exactly 1 or 0, since the adapter walk compares its
            // result with 1.
            EXPECT_EQ(is ? 1 : 0, got->isKindOf(kind)) << "kind " << kind;
        }
    }
}

TEST(MachineAdaptersTest, AggregateAndInfiniBandSwitchAdaptersOfAMachine) {
    const Make plain = [] { return named(new QvAdapter, "eth0"); };
    const Make bond = [] { return named(new QvAggregateAdapter, "bond0"); };
    const Make sw = [] { return named(new QvSwitchAdapter, "sn0"); };
    const Make ib = [] { return named(new QvInfiniBandAdapter, "ib0"); };
    const Make port = [] { return named(new QvInfiniBandAdapterPort, "ib0p1"); };
    const Make hfi = [] { return named(new QvHFIAdapter, "hfi0"); };
    // The plain, switch and HFI row shows that being a switch adapter is not enough for the
    // InfiniBand test. The aggregate comes after a plain adapter to show that the walk goes past a
    // first entry that does not match. The port stands alone because it is not of the InfiniBand
    // adapter kind and must be found through the second kind.
    const struct {
        const char* what;
        std::vector<Make> adapters;
        int aggregate, infiniband;
    } cases[] = {
        {"no adapter", {}, 0, 0},
        {"plain, switch and HFI adapters", {plain, sw, hfi}, 0, 0},
        {"an aggregate last", {plain, bond}, 1, 0},
        {"an InfiniBand adapter", {plain, ib}, 0, 1},
        {"an InfiniBand port", {port}, 0, 1},
        {"both", {ib, bond}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QvMachine in;
        ASSERT_NO_FATAL_FAILURE(decodedMachine(c.adapters, in));
        EXPECT_EQ(c.aggregate, MachineHasAggregateAdapter(&in));
        EXPECT_EQ(c.infiniband, isMachineHasIBswitchAdapters(&in));
    }
    EXPECT_EQ(0, MachineHasAggregateAdapter(nullptr));
    EXPECT_EQ(0, isMachineHasIBswitchAdapters(nullptr));

    // The walk ends at an empty entry.
    QvMachine gap;
    // Built directly instead of through the coding. The aggregate adapter sits behind the empty
    // entry, so the expected answer is 0 although the machine has one.
    gap.setName("gap.host");
    gap.addAdapter(nullptr);
    gap.addAdapter(new QvAggregateAdapter);
    EXPECT_EQ(0, MachineHasAggregateAdapter(&gap));
}

}  // namespace
