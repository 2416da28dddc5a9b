// The long record and its block over machine objects, for what a real
// resource manager's answer cannot carry yet (topology, energy, a machine
// with nothing reported), the fabric connectivity of the adapter shapes a
// machine can have, and the large page products at the 64-bit limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "LongFormat.h"
#include "MachStatusLong.h"
#include "MachineConnectivity.h"
#include "StatusGlobals.h"
#include "cmdutil/CommandGlobals.h"
#include "config/QvAdapter.h"
#include "config/QvMachine.h"
#include "sdo/ContextFactory.h"
#include "support/DefaultCapture.h"
#include "util/ByteFormat.h"

namespace {

// Gives each test a zero-filled record and captured output, so a test can fill the record, display
// it and look at the printed lines.
class MachStatusLongTest : public DefaultCaptureTest {
protected:
    void SetUp() override {
        DefaultCaptureTest::SetUp();
        MyName = const_cast<char*>("qvrstatus");
    }
    void TearDown() override {
        // Works for tests that never fill the record as well, since freeing null pointers does
        // nothing.
        freeMachStatusLong(&record);
        DefaultCaptureTest::TearDown();
    }
    // The block's lines that start with `label`.
    std::vector<std::string> linesOf(const std::string& label) {
        std::vector<std::string> found;
        std::string all = capture->all();
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            std::string line = all.substr(at, end - at);
            // Only the start of the line is compared, so "LargePageMemory" does not pick up the
            // "FreeLargePageMemory" line.
            if (line.compare(0, label.size(), label) == 0) found.push_back(line);
            at = end + 1;
        }
        return found;
    }
    // The zeros matter: CreateMachStatusLong frees the old texts, and here those must be null the
    // first time.
    MACH_STATUS_LONG record = {};
};

// The cases cover one place, two places joined by a comma, places missing at the front, a number
// wider than the three-digit padding, and no place at all, which gives an empty text rather than
// null.
TEST_F(MachStatusLongTest, TopologyGroupsNameEveryPlaceTheMachineHas) {
    const struct {
        int supernode, segment, shuffle, sector;
        const char* group;
    } cases[] = {
        {3, -1, -1, -1, "supernode_003"},
        {3, 12, -1, -1, "supernode_003,segment_012"},
        {-1, -1, 7, 1000, "shuffle_007,sector_1000"},
        {-1, -1, -1, -1, ""},
    };
    for (const auto& c : cases) {
        QvMachine m;
        m.setName("n1");
        m.set_super_node(c.supernode);
        m.set_super_segment(c.segment);
        m.set_shuffle_exchange_segment(c.shuffle);
        m.set_sector(c.sector);
        // Empties the record between cases, so each starts from zeros and owns no text of the
        // machine before.
        freeMachStatusLong(&record);
        CreateMachStatusLong(&m, &record, string(""), nullptr, nullptr, nullptr);
        EXPECT_STREQ(c.group, record.topology_group) << c.supernode << " " << c.segment;
    }
    DisplayLongFormat(&record);
    EXPECT_EQ(capture->all().find("supernode"), std::string::npos) << "no line prints the topology group";
}

// Frequencies are held in kHz; the energy lines show only for an
// energy-aware machine.
TEST_F(MachStatusLongTest, AnEnergyAwareMachinePrintsItsFrequencies) {
    // The same machine is displayed twice, first with frequencies but without the energy flag,
    // then with the flag set. The first pass shows that having frequencies is not enough to print
    // them.
    QvMachine m;
    m.setName("n1");
    m.set_supported_frequencies({2000000, 2500000});
    m.set_current_frequency(2200000);
    CreateMachStatusLong(&m, &record, string(""), nullptr, nullptr, nullptr);
    EXPECT_EQ(0, record.energy_aware_enabled);
    DisplayLongFormat(&record);
    EXPECT_TRUE(linesOf("Current Frequency").empty());
    EXPECT_TRUE(linesOf("Supported Freq.").empty());

    m.set_energy_aware_enabled(1);
    freeMachStatusLong(&record);
    CreateMachStatusLong(&m, &record, string(""), nullptr, nullptr, nullptr);
    // Drops the first block, so the checks below see only the lines of the second display.
    capture->clear();
    DisplayLongFormat(&record);
    EXPECT_EQ(std::vector<std::string>{"Current Frequency   = 2.20 GHZ"}, linesOf("Current Frequency"));
    EXPECT_EQ(std::vector<std::string>{"Supported Freq. List= 2.00 GHZ,2.50 GHZ"}, linesOf("Supported Freq."));
    std::string all = capture->all();
    // The expected line is 40 characters long with its newline, so finding it at size minus 40
    // means nothing is printed after it.
    EXPECT_EQ(all.rfind("Supported Freq. List= 2.00 GHZ,2.50 GHZ\n"), all.size() - 40) << "the last line";
}

// A machine nothing was reported of and with no configuration: every text
// prints empty, the start daemon's settings as 0 and empty.
TEST_F(MachStatusLongTest, AMachineWithoutAnyOptionalValuePrintsEmptyValues) {
    // Only the name is set, so the values below come from the machine's own defaults, such as a
    // speed of 1.
    QvMachine m;
    m.setName("bare");
    CreateMachStatusLong(&m, &record, string(""), nullptr, nullptr, nullptr);
    DisplayLongFormat(&record);
    std::string all = capture->all();
    // Counts the lines of the whole block. A line added to or removed from what a bare machine
    // prints changes this number.
    EXPECT_EQ(62, (int)std::count(all.begin(), all.end(), '\n')) << all;
    const std::pair<const char*, const char*> expected[] = {
        {"Machine Group", "Machine Group       = "},  {"Adapter ", "Adapter             = "},
        {"FabricConn", "FabricConnectivity  = "},     {"Max_Starters", "Max_Starters        = 0"},
        {"Max_Dstg", "Max_Dstg_Starters   = 0"},      {"ConfiguredClasses", "ConfiguredClasses   = "},
        {"Running Steps", "Running Steps       = "},  {"START ", "START               = "},
        {"Machine Mode", "Machine Mode        = "},   {"SMT", "SMT                 = Not Supported"},
        {"LargePageSize", "LargePageSize       = undefined"},
        {"LargePageMemory", "LargePageMemory     = 0 b"}, {"Region", "Region              = "},
        {"Speed", "Speed               = 1.000000"},
    };
    // Comparing with a one-element vector checks that exactly one line has the label, as well as
    // its text. The blank in "Adapter " keeps labels such as "AdapterHB" from matching.
    for (const auto& e : expected) EXPECT_EQ(std::vector<std::string>{e.second}, linesOf(e.first)) << e.first;
    // No region was passed, so the heartbeat values stayed 0, and their lines must be left out
    // altogether instead of printing empty.
    EXPECT_TRUE(linesOf("AdapterHB").empty());
    EXPECT_TRUE(linesOf("Mcms").empty());
}

// Builds an adapter of the given kind for the connectivity cases. The cast is unchecked, so `kind`
// must be one whose object is a QvSwitchAdapter. All adapters get the same name; the cases differ
// in kind, network and connectivity list.
QvSwitchAdapter* switchAdapter(int kind, unsigned long long network, std::vector<int> connectivity) {
    QvSwitchAdapter* a = static_cast<QvSwitchAdapter*>(ContextFactory::allocate(kind));
    a->adapterName("sn");
    a->networkId(network);
    a->fabricConnectivity(connectivity);
    return a;
}

// Each case sets up a fresh machine through its function and names the expected network:connected
// text, with pairs joined by commas.
TEST_F(MachStatusLongTest, ConnectivityIsOnePairPerNetworkOfTheSwitchAdapters) {
    struct Case {
        const char* what;
        std::function<void(QvMachine&)> adapters;
        const char* text;
    };
    const Case cases[] = {
        {"two on network 5, one connected",
         [](QvMachine& m) {
             // The two adapters share network 5 and differ in kind. One nonzero entry, the second
             // of the first adapter, is enough to make the single pair "5:1".
             m.addAdapter(switchAdapter(QV_SwitchAdapterType, 5, {0, 1}));
             m.addAdapter(switchAdapter(QV_HFIAdapterType, 5, {0}));
         },
         "5:1"},
        {"an aggregate's two, not the aggregate nor the machine's others",
         [](QvMachine& m) {
             // Connected on network 9, yet missing from the expected text, because the machine
             // also has an aggregate.
             m.addAdapter(switchAdapter(QV_InfiniBandAdapterType, 9, {1}));
             QvAggregateAdapter* aggregate = new QvAggregateAdapter;
             aggregate->adapterName("ml0");
             // An empty connectivity list counts as not connected and gives "1:0". The next member
             // has its only nonzero entry last and still gives "2:1".
             aggregate->addMemberAdapter(switchAdapter(QV_InfiniBandAdapterPortType, 1, {}));
             aggregate->addMemberAdapter(switchAdapter(QV_SwitchAdapterType, 2, {0, 0, 1}));
             m.addAdapter(aggregate);
         },
         "1:0,2:1"},
        {"striped and plain adapters are left out",
         [](QvMachine& m) {
             m.addAdapter(switchAdapter(QV_StripedAdapterType, 4, {1}));
             m.addAdapter(new QvAdapter);
             // The largest unsigned 64-bit network number; printed as a signed value it would come
             // out as -1.
             m.addAdapter(switchAdapter(QV_SwitchAdapterType, 18446744073709551615ULL, {0}));
         },
         "18446744073709551615:0"},
        {"none", [](QvMachine&) {}, ""},
    };
    for (const Case& c : cases) {
        QvMachine m;
        c.adapters(m);
        // The starting text shows that the result replaces what was there, also in the last case,
        // where it becomes empty.
        string text("before");
        MachineConnectivityInfo(&m, text);
        EXPECT_STREQ(c.text, text.c_str()) << c.what;
    }
    string unchanged("before");
    // With a null machine the text is left as it was, not cleared.
    MachineConnectivityInfo(nullptr, unchanged);
    EXPECT_STREQ("before", unchanged.c_str());
}

// The lines' products saturate instead of overflowing; a negative factor
// counts as 0.
TEST_F(MachStatusLongTest, LargePageMemoryNearAndPastTheLimit) {
    // 3037000499 squared still fits in 64 signed bits, while 3037000500 squared is just above the
    // limit and gives LLONG_MAX. LLONG_MAX / 2 + 1 is 2 to the 62nd, so doubling it passes the
    // limit by exactly one.
    const struct {
        long long size, count, bytes;
    } cases[] = {
        {16777216, 10, 167772160},
        {0, 5, 0},
        {-4096, 5, 0},
        {4096, -3, 0},
        {3037000499LL, 3037000499LL, 9223372030926249001LL},
        {3037000500LL, 3037000500LL, LLONG_MAX},
        {LLONG_MAX, 1, LLONG_MAX},
        {LLONG_MAX / 2 + 1, 2, LLONG_MAX},
        {LLONG_MAX, LLONG_MAX, LLONG_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes, largePageBytes(c.size, c.count)) << c.size << " x " << c.count;

    // The record is filled by hand and its texts stay null, so the display also has to cope with
    // null texts here. The free count of -1 must print as 0 bytes.
    record.large_page_size = LLONG_MAX;
    record.large_page_count = LLONG_MAX;
    record.large_page_free = -1;
    DisplayLongFormat(&record);
    EXPECT_EQ(std::vector<std::string>{"LargePageSize       = 8.000 eb"}, linesOf("LargePageSize"));
    EXPECT_EQ(std::vector<std::string>{"LargePageMemory     = 8.000 eb"}, linesOf("LargePageMemory"));
    EXPECT_EQ(std::vector<std::string>{"FreeLargePageMemory = 0 b"}, linesOf("FreeLargePageMemory"));
}

// Sizes step up by 1024: 1023 stays in bytes without decimals, and 1536 is 1.5 times 1024 and
// prints "1.500 kb". A negative size stays in bytes. LLONG_MAX is one below 2 to the 63rd, which
// rounds to 8 times 2 to the 60th.
TEST(ByteFormatTest, SizesInTheirLargestUnit) {
    const struct {
        long long bytes;
        const char* text;
    } cases[] = {
        {0, "0 b"},           {1023, "1023 b"},         {1024, "1.000 kb"},
        {1536, "1.500 kb"},   {16777216, "16.000 mb"},  {-1, "-1 b"},
        {LLONG_MAX, "8.000 eb"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text, AbbreviatedByteFormat2(c.bytes).c_str()) << c.bytes;
}

}  // namespace
