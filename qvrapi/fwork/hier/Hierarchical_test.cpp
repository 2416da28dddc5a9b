// The hierarchical communique's tree, its records with their bounds, and
// its references; delivery between processes is in the integration tests
// (tests/integration/HierarchicalCommunique_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HierarchicalWire.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/HierarchicalTree.h"
#include "job/HierJobCmd.h"
#include "support/ObjectCoding.h"

namespace {

using HierarchicalTree::Subtree;

// Every destination is in exactly one of the root's subtrees, the root
// sends to 0 and 1 to the fan-out, and 0 passes the message on to nobody.
TEST(HierarchicalTreeTest, TheRootsSubtreesCoverEveryDestinationOnce) {
    for (int fan_out : {1, 2, 3, 4, 64}) {
        for (int count : {1, 2, 7, 15, 64, 65, 66, 200}) {
            std::vector<int> seen(count, 0);
            std::vector<Subtree> sends = HierarchicalTree::rootSends(fan_out, count);
            ASSERT_FALSE(sends.empty());
            EXPECT_EQ(0, sends[0].index);
            EXPECT_TRUE(HierarchicalTree::children(sends[0], fan_out, count).empty());
            EXPECT_EQ(std::min(count, fan_out + 1), (int)sends.size()) << fan_out << " " << count;
            for (size_t k = 1; k < sends.size(); k++) EXPECT_EQ((int)k, sends[k].index);
            for (const Subtree& s : sends) {
                std::vector<int> part;
                HierarchicalTree::members(s, fan_out, count, part);
                for (int i : part) seen[i]++;
            }
            for (int i = 0; i < count; i++) EXPECT_EQ(1, seen[i]) << "F=" << fan_out << " n=" << count << " i=" << i;
        }
    }
}

// The tree the step query draws: the children of k with stride s are
// k + i*s with stride s*F; depth counts levels below a node.
TEST(HierarchicalTreeTest, ChildrenAndLevels) {
    std::vector<Subtree> c = HierarchicalTree::children({1, 2}, 2, 15);
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ(3, c[0].index);
    EXPECT_EQ(5, c[1].index);
    EXPECT_EQ(4, c[0].stride);
    struct Case {
        Subtree node;
        int fan_out, count, levels;
    } cases[] = {
        {{0, 0}, 2, 15, 1},   {{1, 2}, 2, 15, 3}, {{2, 2}, 2, 15, 3},
        {{1, 64}, 64, 65, 1}, {{1, 3}, 3, 9, 2}, {{1, 3}, 3, 15, 3}, {{0, 1}, 2, 7, 3},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.levels, HierarchicalTree::levels(k.node, k.fan_out, k.count))
            << k.node.index << "/" << k.node.stride;
    // A stride that would overflow is capped: no children, no wrap-around.
    EXPECT_TRUE(HierarchicalTree::children({1, 1 << 30}, 64, 100).empty());
}

HierarchicalFrame sampleFrame() {
    HierarchicalFrame f;
    f.id = 0x123456789LL;
    f.originator = "hostA";
    f.origin = QV_XactSchedd;
    f.destination_kind = QV_XactStartd;
    f.flag = 1;
    f.fan_out = 2;
    f.index = 1;
    f.stride = 2;
    f.answer_ms = 5000;
    f.delivery_ms = 1000;
    f.margin_ms = 200;
    f.data_version = 230;
    f.destinations = {"hostB", "hostC", "hostD"};
    f.data = string("\x80\x00\x00\x04\x00\x00\x00\x11", 8);
    return f;
}

TEST(HierarchicalWireTest, AFrameRoundTrips) {
    HierarchicalFrame sent = sampleFrame();
    Bytes bytes = encoded([&](QvStream& s) { return sent.route(s) != 0; });
    DecodeStream in(bytes);
    HierarchicalFrame got;
    ASSERT_EQ(1, got.route(*in));
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(sent.id, got.id);
    EXPECT_EQ(sent.originator, got.originator);
    EXPECT_EQ(sent.index, got.index);
    EXPECT_EQ(sent.stride, got.stride);
    EXPECT_EQ(sent.answer_ms, got.answer_ms);
    ASSERT_EQ(3u, got.destinations.size());
    EXPECT_EQ(string("hostD"), got.destinations[2]);
    EXPECT_EQ(8, got.data.length());
}

// What a peer may not make a node do: index outside the list, no
// destinations, waits beyond an hour, a fan-out below 1.
TEST(HierarchicalWireTest, AFrameOutOfItsBoundsIsRefused) {
    struct Case {
        const char* what;
        void (*spoil)(HierarchicalFrame&);
    } cases[] = {
        {"index past the list", [](HierarchicalFrame& f) { f.index = 3; }},
        {"negative index", [](HierarchicalFrame& f) { f.index = -1; }},
        {"no destinations", [](HierarchicalFrame& f) { f.destinations.clear(); f.index = 0; }},
        {"negative stride", [](HierarchicalFrame& f) { f.stride = -2; }},
        {"fan-out 0", [](HierarchicalFrame& f) { f.fan_out = 0; }},
        {"answer time 0", [](HierarchicalFrame& f) { f.answer_ms = 0; }},
        {"a wait past an hour", [](HierarchicalFrame& f) { f.delivery_ms = 3600 * 1000 + 1; }},
    };
    for (const Case& c : cases) {
        HierarchicalFrame sent = sampleFrame();
        c.spoil(sent);
        Bytes bytes = encoded([&](QvStream& s) { return sent.route(s) != 0; });
        DecodeStream in(bytes);
        HierarchicalFrame got;
        EXPECT_EQ(0, got.route(*in)) << c.what;
    }
}

// The data travels as its element coding and is made again through the
// context factory.
TEST(HierarchicalWireTest, TheDataIsMadeThroughTheFactory) {
    HierJobCmd sent;
    sent.step_id = "hostA.1.0";
    sent.command = 56;
    sent.signal(9);
    string bytes;
    ASSERT_TRUE(encodeHierarchicalData(&sent, 230, bytes));
    Element* made = decodeHierarchicalData(bytes, 230);
    HierJobCmd* got = dynamic_cast<HierJobCmd*>(made);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(string("hostA.1.0"), got->step_id);
    EXPECT_EQ(56, got->command);
    EXPECT_EQ(9, got->signal_number);
    Element::discard(made);
    EXPECT_EQ(nullptr, decodeHierarchicalData(string("\x80\x00\x00\x04\x00\x00\x00", 7), 230));
}

// A creator whose thread did not start releases the communique: its data
// goes with it, and a holder's own reference survives.
TEST(HierarchicalCommuniqueTest, ReleasedUnsentItGivesUpItsData) {
    HierJobCmd* command = new HierJobCmd;
    command->get_ref("test");
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 0);
    EXPECT_EQ((int)HierarchicalCommunique::DEFAULT_FAN_OUT, hc->levelOneCount());
    hc->destination(string("hostB"));
    hc->setData(command);
    EXPECT_EQ(2, command->display_ref());
    hc->rel_ref("test");
    EXPECT_EQ(1, command->display_ref());
    EXPECT_EQ(0, command->errorMachineCount());
    command->rel_ref("test");
}

// Reports for a delivery this process does not wait for count nothing.
TEST(HierarchicalCommuniqueTest, AReportForNoDeliveryIsDropped) {
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 0);
    EXPECT_EQ(0, HierarchicalCommunique::failureReport(hc->id(), "hostB", {{"hostB", 8}}));
    EXPECT_EQ(0, HierarchicalCommunique::failureReport(hc->id() + 1, "hostB", {{"hostB", 8}}));
    hc->rel_ref("test");
}

}  // namespace
