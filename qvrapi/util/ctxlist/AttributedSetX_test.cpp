// Attributed sets: membership and references, both codings (golden bytes),
// the refresh modes over sets that hold entries, and decoding keys the set
// cannot take.
#include "util/AttributedSetX.h"

#include <gtest/gtest.h>

#include "support/ObjectCoding.h"
#include "TestItem.h"

namespace {

const int TEST_ATTR_TYPE = 1002;

// An attribute with one int, status, written as a tagged element in the standard coding and as a
// bare word in the fast one. The live count goes up and down with construction and destruction,
// which lets the fixture notice an attribute that was leaked.
class TestAttr : public Context {
public:
    static std::atomic<int> live;
    int status = 0;
    TestAttr() { live++; }
    ~TestAttr() override { live--; }
    int sub_type() const override { return TEST_ATTR_TYPE; }
    int encode(QvStream& stream) override { return route_variable(stream, (QV_Specification)TEST_ITEM_VALUE); }
    Element* fetch(QV_Specification id) override {
        return id == TEST_ITEM_VALUE ? Element::allocate_int(status) : nullptr;
    }
    int do_insert(QV_Specification id, Element* e) override {
        if (id == TEST_ITEM_VALUE) e->to_int(status);
        return 1;
    }
    int routeFastPath(QvStream& stream) override { return stream.route(status); }
};
std::atomic<int> TestAttr::live{0};

typedef AttributedSetX<TestItem, TestAttr, FakeRegistry> Set;

Bytes intElement(int v) { return words({29, (unsigned int)v}); }
Bytes stringElement(const std::string& s) { return words({55}) + xdrString(s); }
Bytes endMarker() { return stringElement(ENDOFATTRIBUTEDSETX); }

class AttributedSetTest : public ::testing::Test {
protected:
    // Baselines are taken per test, so objects that were alive before it do not disturb the
    // comparison in TearDown.
    void SetUp() override {
        TestItem::install();
        items = TestItem::live;
        attrs = TestAttr::live;
    }
    // The registry is emptied first because its items count as live too. After that both counters
    // must be back at their baselines, which makes every test here a leak check as well.
    void TearDown() override {
        FakeRegistry::clear();
        EXPECT_EQ(items, TestItem::live.load());
        EXPECT_EQ(attrs, TestAttr::live.load());
    }
    int items = 0, attrs = 0;
};

// Adds registry items to the set with the given statuses.
void fill(Set& set, std::initializer_list<std::pair<const char*, int>> entries) {
    // The status is written through the cursor, so this relies on insert_last leaving the cursor
    // on the entry of the item just passed in.
    Set::cursor_t c = nullptr;
    for (auto& e : entries) {
        // An item already registered under the name is reused, so two sets filled with "a" share
        // one object but keep separate statuses.
        TestItem* item = FakeRegistry::items().count(e.first) ? FakeRegistry::items()[e.first]
                                                                : FakeRegistry::add(e.first, 0);
        set.insert_last(*item, c);
        set.attribute(c)->status = e.second;
    }
}

std::string contents(Set& set) {
    std::string out;
    Set::cursor_t c = nullptr;
    for (TestItem* i = set.next(c); i != nullptr; i = set.next(c))
        out += i->name + "=" + std::to_string(set.attribute(c)->status) + " ";
    return out;
}

TEST_F(AttributedSetTest, GoldenBytesAndRoundTrips) {
    Set set;
    // Even an empty set writes its two settings and the end marker.
    EXPECT_EQ(words({153, 2003}) + intElement(1) + words({2002}) + intElement(1) + words({2001}) + endMarker() +
                  words({0}),
              encoded([&](QvStream& s) { return set.route(s) == 1; }));
    fill(set, {{"m1", 4}});
    // The entry is the key, then the item up to its closing 0, then the attribute up to its own 0.
    // The item's value is 0 and the status 4, so the two cannot be mistaken for each other.
    Bytes standard = words({153, 2003}) + intElement(1) + words({2002}) + intElement(1) + words({2001}) +
                     stringElement("m1") + words({TEST_ITEM_TYPE, TEST_ITEM_NAME}) + stringElement("m1") +
                     words({TEST_ITEM_VALUE}) + intElement(0) + words({0}) + words({TEST_ATTR_TYPE, TEST_ITEM_VALUE}) +
                     intElement(4) + words({0}) + endMarker() + words({0});
    // The first two words are the locate setting and the refresh mode. After the item's name, 0 is
    // its value and 4 the attribute's status.
    Bytes fast = words({1, 1}) + stringElement("m1") + words({TEST_ITEM_TYPE}) + xdrString("m1") + words({0, 4}) +
                 endMarker();
    // The set's codings do not depend on the peer's version.
    for (int version : {-1, 99, 150, 200, 230}) {
        SCOPED_TRACE(version);
        auto at = [&](std::function<int(QvStream&)> f) {
            return encoded([&](QvStream& s) {
                s.peerVersion(version);
                return f(s) == 1;
            });
        };
        EXPECT_EQ(standard, at([&](QvStream& s) { return set.route(s); }));
        EXPECT_EQ(fast, at([&](QvStream& s) { return set.routeFastPath(s); }));
    }
    // The locate value set on the stream replaces the set's own 1, so the first word becomes 0.
    EXPECT_EQ(words({0, 1}) + endMarker(), encoded([&](QvStream& s) {
                  s.routeListLocate(0);
                  Set empty;
                  return empty.routeFastPath(s) == 1;
              }));
    for (int f = 0; f < 2; f++) {
        Set back;
        // "m1" is still registered from the fill above, so its key can be resolved while decoding.
        DecodeStream in(f ? fast : standard);
        EXPECT_EQ(1, f ? back.routeFastPath(*in) : back.route(*in));
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ("m1=4 ", contents(back));
    }
}

TEST_F(AttributedSetTest, RefreshModesOverSetsThatHoldEntries) {
    // Against a held a=1 b=2 and a sent a=10 c=30, mode 0 empties the set first and b is lost,
    // mode 1 updates a and appends c, and mode 2 updates a but drops the unknown c.
    struct Case {
        int mode;
        const char* after;
    } cases[] = {
        {0, "a=10 c=30 "},
        {1, "a=10 b=2 c=30 "},
        {2, "a=10 b=2 "},
    };
    for (int f = 0; f < 2; f++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.mode) + (f ? " fast" : " standard"));
            Bytes bytes;
            {
                Set sender;
                fill(sender, {{"a", 10}, {"c", 30}});
                bytes = encoded([&](QvStream& s) {
                    s.refreshRoute(c.mode);
                    return (f ? sender.routeFastPath(s) : sender.route(s)) == 1;
                });
            }
            Set held;
            // This "a" is the same registry item the sender used. It can start at 1 here because
            // the status belongs to the set's attribute, not to the item.
            fill(held, {{"a", 1}, {"b", 2}});
            DecodeStream in(bytes);
            EXPECT_EQ(1, f ? held.routeFastPath(*in) : held.route(*in));
            EXPECT_EQ(c.after, contents(held));
            // The fast path leaves the received mode on the reading stream, whereas route puts the
            // reader's own mode back.
            EXPECT_EQ(f ? c.mode : (int)NetRecordStream::UPDATE_OR_APPEND, (*in).refreshRoute());
        }
    }
}

TEST_F(AttributedSetTest, KeysTheSetCannotTakeEndTheReading) {
    Bytes unknown, repeated;
    {
        Set sender;
        fill(sender, {{"a", 1}, {"gone", 2}});
        unknown = encoded([&](QvStream& s) { return sender.route(s) == 1; });
        Set twice;
        fill(twice, {{"a", 1}});
        // The same key twice under CLEAR_LIST: the second is refused.
        Bytes one = encoded([&](QvStream& s) {
            s.refreshRoute(NetRecordStream::CLEAR_LIST);
            return twice.routeFastPath(s) == 1;
        });
        // Cutting the two leading words (8 bytes) and the end marker leaves one bare entry, which
        // can then be repeated behind new settings.
        Bytes entry(one.begin() + 8, one.end() - endMarker().size());
        repeated = words({1, 0}) + entry + entry + endMarker();
    }
    // The key must stop resolving only after it has been encoded. The reference is released
    // through the map before the erase, since the map is where the pointer comes from.
    FakeRegistry::items()["gone"]->rel_ref("registry");
    FakeRegistry::items().erase("gone");
    for (auto* bytes : {&unknown, &repeated}) {
        Set set;
        DecodeStream in(*bytes);
        EXPECT_EQ(0, bytes == &unknown ? set.route(*in) : set.routeFastPath(*in));
        // Reading stops at the bad key with result 0 but does not undo the entry decoded before
        // it.
        EXPECT_EQ("a=1 ", contents(set));  // what came before stays
    }
    // A peer renaming an entry's object in place: the entry is dropped, so
    // the set can still be written.
    {
        Set set;
        fill(set, {{"a", 1}, {"b", 2}});
        Bytes renamed = words({1, 1}) + stringElement("b") + words({TEST_ITEM_TYPE}) + xdrString("zz") +
                        words({0, 3}) + endMarker();
        DecodeStream in(renamed);
        EXPECT_EQ(0, set.routeFastPath(*in));
        EXPECT_EQ("a=1 ", contents(set));
        EXPECT_FALSE(encoded([&](QvStream& s) { return set.route(s) == 1; }).empty());
    }
    // A cluster-like set (no registry) cannot decode an entry it lacks.
    AttributedSetX<TestItem, TestAttr> plain;
    plain.locate = 0;
    DecodeStream in(unknown);
    EXPECT_EQ(0, plain.route(*in));
}

TEST_F(AttributedSetTest, MembershipAndReferences) {
    TestItem* m = FakeRegistry::add("m", 0);
    {
        Set one, two;
        Set::cursor_t c1 = nullptr, c2 = nullptr;
        EXPECT_TRUE(one.insert_last(*m, c1));
        Set::cursor_t first = c1;
        // Counted after the first insertion, so a refused duplicate that had already created its
        // attribute would show up as one more.
        int attrsBefore = TestAttr::live;
        EXPECT_FALSE(one.insert_last(*m, c1));
        EXPECT_EQ(first, c1);
        EXPECT_EQ(attrsBefore, TestAttr::live.load());  // no attribute left behind
        EXPECT_TRUE(two.insert_last(*m, c2));
        // One reference is the registry's and one belongs to each of the two sets. Deleting from
        // the first set gives back just that set's reference, leaving 2.
        EXPECT_EQ(3, m->display_ref());
        one.delete_elem(m, c1);
        EXPECT_EQ(2, m->display_ref());
        TestItem other("x", 0);
        // An item that was never inserted has no attribute, and asking for one must not create an
        // entry.
        EXPECT_EQ(nullptr, two.attribute(other, c2));
        EXPECT_EQ(1, two.insert(QV_VarAttributedListLocate, Element::allocate_int(0)));
        EXPECT_EQ(0, two.locate);
        EXPECT_EQ(nullptr, two.fetch(QV_VarAttributedListItems));
    }
    // Both sets are gone at this point and have released their references, so the registry's is
    // the last.
    EXPECT_EQ(1, m->display_ref());

    Set set;
    fill(set, {{"p", 1}, {"q", 2}, {"r", 3}});
    Set::cursor_t c = nullptr;
    std::string walked;
    for (TestItem* i = set.next(c); i != nullptr; i = set.next(c)) {
        walked += i->name;
        // Deleting the current entry must leave the cursor where the next step yields "r";
        // otherwise the walk would skip it or touch a freed link.
        if (i->name == "q") set.delete_next(c);
    }
    EXPECT_EQ("pqr", walked);
    EXPECT_EQ("p=1 r=3 ", contents(set));
}

}  // namespace
