// Context lists: membership, settings, both codings at each peer version
// (golden bytes), the refresh modes over lists that hold elements, and the
// ownership of decoded and registry objects.
#include "util/ContextList.h"

#include <gtest/gtest.h>

#include "support/ObjectCoding.h"
#include "TestItem.h"

// The attributed set tests compare against this counter too, so it needs a definition that both
// can link to and must not be defined a second time there.
std::atomic<int> TestItem::live{0};

namespace {

// Without a registry type, decoded items that the list does not hold are new objects. With
// FakeRegistry below, a received key can resolve to a shared object instead.
typedef ContextList<TestItem> ItemList;
typedef ContextList<TestItem, FakeRegistry> RegistryList;

Bytes intElement(int v) { return words({29, (unsigned int)v}); }
Bytes stringElement(const std::string& s) { return words({55}) + xdrString(s); }
Bytes endMarker() { return stringElement(ENDOFCONTEXTLIST); }
// An item in its standard coding.
Bytes itemStd(const std::string& name, int v) {
    // Each field is an id followed by a tagged element, and the closing 0 ends the item.
    return words({TEST_ITEM_TYPE, TEST_ITEM_NAME}) + stringElement(name) + words({TEST_ITEM_VALUE}) +
           intElement(v) + words({0});
}
Bytes itemFast(const std::string& name, int v) {
    // The key comes first so the list can search for a held item, then the type, from which a new
    // item can be made before its fields are read.
    return stringElement(name) + words({TEST_ITEM_TYPE}) + xdrString(name) + words({(unsigned int)v});
}

class ContextListTest : public ::testing::Test {
protected:
    // The baseline is taken per test, so only objects created during the test count in TearDown.
    void SetUp() override {
        TestItem::install();
        base = TestItem::live;
    }
    // Registered items are live objects as well, so they have to go before the count is compared.
    void TearDown() override {
        FakeRegistry::clear();
        EXPECT_EQ(base, TestItem::live.load());
    }
    int base = 0;
};

template <class List>
void fill(List& list, std::initializer_list<std::pair<const char*, int>> items) {
    // Nothing else keeps a pointer to these new items. Disposing of them is up to the list, and
    // one it forgets shows in TearDown's count.
    typename List::cursor_t c = nullptr;
    for (auto& i : items) list.insert_last(new TestItem(i.first, i.second), c);
}

template <class List>
std::string contents(List& list) {
    std::string out;
    typename List::cursor_t c = nullptr;
    for (TestItem* i = list.next(c); i != nullptr; i = list.next(c))
        out += i->name + "=" + std::to_string(i->value) + " ";
    return out;
}

Bytes encodeAt(int version, const std::function<bool(QvStream&)>& write) {
    return encoded([&](QvStream& s) {
        // The version has to be set before writing starts, because it decides the layout from the
        // first setting on.
        s.peerVersion(version);
        return write(s);
    });
}

TEST_F(ContextListTest, GoldenBytesOfEveryCodingAtEachPeerVersion) {
    ItemList list;
    fill(list, {{"a", 7}});
    // Peers at 150 and above get three settings; the older ones get the shorter form below,
    // without the first.
    Bytes settingsFull = words({0x138C}) + intElement(1) + words({0x138B}) + intElement(1) +
                         words({0x138A}) + intElement(1) + words({0x1389});
    Bytes settingsOld = words({0x138B}) + intElement(1) + words({0x138A}) + intElement(1) + words({0x1389});
    Bytes run = stringElement("a") + itemStd("a", 7) + endMarker();
    // The fast layouts differ more than the standard ones. At -1 and 99 the words are two settings
    // and the element count, at 150 three settings and the count, and from 200 on three settings
    // with an end marker instead of a count. The leading 1, 1, 1 therefore means different things
    // at 99 and at 200, and the reader must be told the version.
    struct Case {
        int version;
        Bytes standard;
        Bytes fast;
    } cases[] = {
        {-1, words({152}) + settingsOld + run + words({0}), words({1, 1, 1}) + itemFast("a", 7)},
        {99, words({152}) + settingsOld + run + words({0}), words({1, 1, 1}) + itemFast("a", 7)},
        {150, words({152}) + settingsFull + run + words({0}), words({1, 1, 1, 1}) + itemFast("a", 7)},
        {200, words({152}) + settingsFull + run + words({0}), words({1, 1, 1}) + itemFast("a", 7) + endMarker()},
        {230, words({152}) + settingsFull + run + words({0}), words({1, 1, 1}) + itemFast("a", 7) + endMarker()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(c.standard, encodeAt(c.version, [&](QvStream& s) { return list.route(s) == 1; }));
        EXPECT_EQ(c.fast, encodeAt(c.version, [&](QvStream& s) { return list.routeFastPath(s) == 1; }));
        // What a peer of that version reads back is what was sent.
        for (int fastPath = 0; fastPath < 2; fastPath++) {
            ItemList back;
            DecodeStream in(fastPath ? c.fast : c.standard);
            (*in).peerVersion(c.version);
            EXPECT_EQ(1, fastPath ? back.routeFastPath(*in) : back.route(*in));
            EXPECT_TRUE(in.atEnd());
            EXPECT_EQ("a=7 ", contents(back));
        }
    }
}

TEST_F(ContextListTest, EmptyListsAndOverrides) {
    ItemList list;
    EXPECT_EQ(words({1, 1, 1}) + endMarker(),
              encodeAt(230, [&](QvStream& s) { return list.routeFastPath(s) == 1; }));
    // At 150 the last word is the count, here 0, and no end marker follows.
    EXPECT_EQ(words({1, 1, 1, 0}), encodeAt(150, [&](QvStream& s) { return list.routeFastPath(s) == 1; }));
    DecodeStream in(words({1, 1, 1, 0}));
    (*in).peerVersion(150);
    EXPECT_EQ(1, list.routeFastPath(*in));
    EXPECT_TRUE(in.atEnd());

    // Overrides 0 send 0 whatever the list holds; 2 sends the list's own.
    list.notOwner();
    // In the fast coding the order is locate, owner, refresh mode, so giving up ownership clears
    // the second word.
    EXPECT_EQ(words({1, 0, 1}) + endMarker(),
              encodeAt(230, [&](QvStream& s) { return list.routeFastPath(s) == 1; }));
    ItemList plain;
    EXPECT_EQ(words({0, 0, 1}) + endMarker(), encodeAt(230, [&](QvStream& s) {
                  s.routeListLocate(0);
                  s.routeListOwner(0);
                  return plain.routeFastPath(s) == 1;
              }));
    // A locate override of 5 does not replace the list's own 1 either, while the refresh mode is
    // sent as set on the stream. Calling encode directly leaves out the type word and the closing
    // 0 that route writes around it.
    EXPECT_EQ(words({0x138C}) + intElement(1) + words({0x138B}) + intElement(1) + words({0x138A}) +
                  intElement(2) + words({0x1389}) + endMarker(),
              encodeAt(230, [&](QvStream& s) {
                  s.routeListLocate(5);
                  s.refreshRoute(NetRecordStream::UPDATE_ONLY);
                  return plain.encode(s) == 1;
              }));
}

TEST_F(ContextListTest, RefreshModesOverListsThatHoldElements) {
    // Modes 0 to 2 clear first, update or append, and update only. Mode 3 appends without
    // searching, so "a" ends up in the list twice, with its old and its new value.
    struct Case {
        int mode;
        const char* after;
    } cases[] = {
        {0, "a=10 c=30 "},
        {1, "a=10 b=2 c=30 "},
        {2, "a=10 b=2 "},
        {3, "a=1 b=2 a=10 c=30 "},
    };
    for (int fastPath = 0; fastPath < 2; fastPath++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.mode) + (fastPath ? " fast" : " standard"));
            ItemList sender;
            fill(sender, {{"a", 10}, {"c", 30}});
            Bytes bytes = encoded([&](QvStream& s) {
                s.refreshRoute(c.mode);
                return (fastPath ? sender.routeFastPath(s) : sender.route(s)) == 1;
            });
            ItemList held;
            fill(held, {{"a", 1}, {"b", 2}});
            DecodeStream in(bytes);
            EXPECT_EQ(1, fastPath ? held.routeFastPath(*in) : held.route(*in));
            EXPECT_EQ(c.after, contents(held));
            // route keeps the reader's mode; the fast path leaves the sender's.
            EXPECT_EQ(fastPath ? c.mode : (int)NetRecordStream::UPDATE_OR_APPEND, (*in).refreshRoute());
        }
    }
}

TEST_F(ContextListTest, ClearOnTheWireDeletesOrReleasesByReceivedOwner) {
    // The sender is empty, so the message does nothing but clear the receiver, with the owner flag
    // taken from the wire.
    for (int owner = 0; owner < 2; owner++) {
        SCOPED_TRACE(owner);
        ItemList sender;
        if (!owner) sender.notOwner();
        Bytes bytes = encoded([&](QvStream& s) {
            s.refreshRoute(NetRecordStream::CLEAR_LIST);
            return sender.routeFastPath(s) == 1;
        });
        TestItem* shared = new TestItem("x", 1);
        // The test's own reference keeps the item alive through the clearing, so it can still be
        // examined afterwards.
        shared->get_ref("test");
        {
            ItemList held;
            held.notOwner();
            typename ItemList::cursor_t cur = nullptr;
            held.insert_last(shared, cur);
            fill(held, {{"y", 2}});  // appended while not owning: never ours to delete
            DecodeStream in(bytes);
            EXPECT_EQ(1, held.routeFastPath(*in));
            EXPECT_EQ(0, held.size());
        }
        // rel_ref must return 0 here: the list has already given back its reference, exactly once,
        // and the test's was the last.
        EXPECT_EQ(1, shared->rel_ref("test") + 1);
    }
}

TEST_F(ContextListTest, RegistryObjectsAreSharedAndNeverDeleted) {
    // The registry's value 5 differs from the 9 that is sent, which shows below that decoding
    // updates the shared object itself.
    TestItem* m = FakeRegistry::add("m1", 5);
    ItemList sender;
    fill(sender, {{"m1", 9}});
    for (int fastPath = 0; fastPath < 2; fastPath++) {
        Bytes bytes = encoded([&](QvStream& s) { return (fastPath ? sender.routeFastPath(s) : sender.route(s)) == 1; });
        {
            // The inner scope destroys the list before the last check. While it lives the count is
            // 2, the registry's reference and the list's; afterwards it must be 1, even though the
            // list counts as owner.
            RegistryList list;  // owner and locate both 1, as received
            DecodeStream in(bytes);
            EXPECT_EQ(1, fastPath ? list.routeFastPath(*in) : list.route(*in));
            EXPECT_EQ("m1=9 ", contents(list));
            EXPECT_EQ(m, list.first());
            EXPECT_EQ(2, m->display_ref());
        }
        EXPECT_EQ(1, m->display_ref());
    }
    // Mode 3 searches nothing: a key sent twice lists the registry's object
    // twice, and both links are released.
    ItemList twice;
    fill(twice, {{"m1", 1}, {"m1", 2}});
    Bytes bytes = encoded([&](QvStream& s) {
        s.refreshRoute(3);
        return twice.route(s) == 1;
    });
    {
        RegistryList list;
        DecodeStream in(bytes);
        EXPECT_EQ(1, list.route(*in));
        EXPECT_EQ(2, list.size());
        // The registry holds one reference and each of the two links another, so a link is counted
        // even when its object is already listed.
        EXPECT_EQ(3, m->display_ref());
    }
    EXPECT_EQ(1, m->display_ref());
}

TEST_F(ContextListTest, UpdateOnlyDropsUnknownWithoutLeaking) {
    ItemList sender;
    fill(sender, {{"new", 3}});
    for (int fastPath = 0; fastPath < 2; fastPath++) {
        Bytes bytes = encoded([&](QvStream& s) {
            s.refreshRoute(NetRecordStream::UPDATE_ONLY);
            return (fastPath ? sender.routeFastPath(s) : sender.route(s)) == 1;
        });
        ItemList held;
        fill(held, {{"a", 1}});
        // Counted once the sender and the held list are filled, so an item created just to read
        // past the unknown key must be freed again by the time of the last check.
        int before = TestItem::live;
        DecodeStream in(bytes);
        // Dropping an unknown element is not an error. The rest of the message still has to be
        // consumed, or the stream would not be at its end.
        EXPECT_EQ(1, fastPath ? held.routeFastPath(*in) : held.route(*in));
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ("a=1 ", contents(held));
        EXPECT_EQ(before, TestItem::live.load());
    }
}

TEST_F(ContextListTest, MembershipAndSettings) {
    ItemList list;
    Element* e = list.fetch(QV_VarContextListOwner);
    int v = -1;
    e->to_int(v);
    // The fetched element belongs to the caller, who has to give it back.
    e->deallocate();
    EXPECT_EQ(1, v);
    // The refresh mode can be inserted, as done below, but not fetched.
    EXPECT_EQ(nullptr, list.fetch(QV_VarContextListRefreshRoute));
    EXPECT_EQ(1, list.insert(QV_VarContextListLocate, Element::allocate_int(0)));
    EXPECT_EQ(0, list.doLocate());
    EXPECT_EQ(1, list.insert(QV_VarContextListRefreshRoute, Element::allocate_int(0)));

    TestItem* kept = new TestItem("k", 1);
    // Without this reference the item could be gone after delete_elem, and the count could not be
    // read.
    kept->get_ref("test");
    typename ItemList::cursor_t c = nullptr;
    list.insert_last(kept, c);
    EXPECT_EQ(2, kept->display_ref());
    EXPECT_EQ(kept, list.delete_elem(kept, c));  // released, never deleted
    EXPECT_EQ(1, kept->display_ref());
    // The item is no longer in the list, so a second deletion finds nothing and must not release
    // another reference.
    EXPECT_EQ(nullptr, list.delete_elem(kept, c));

    fill(list, {{"p", 1}, {"q", 2}});
    ItemList other;
    // The elements change lists without being copied, and the source is left empty.
    other.transfer(list);
    EXPECT_EQ(0, list.size());
    EXPECT_EQ("p=1 q=2 ", contents(other));
    // This was the last reference to the item, so it is freed here and TearDown's count comes out
    // even.
    kept->rel_ref("test");

    datum none{nullptr, 0};
    // A freeing stream neither writes nor reads, and the list refuses it with 0.
    QvStream freeing(&none, XDR_FREE);
    EXPECT_EQ(0, other.routeFastPath(freeing));
}

TEST_F(ContextListTest, BrokenInputLeavesEarlierElementsAndLeaksNothing) {
    ItemList sender;
    fill(sender, {{"a", 1}, {"b", 2}});
    for (int fastPath = 0; fastPath < 2; fastPath++) {
        Bytes bytes = encoded([&](QvStream& s) { return (fastPath ? sender.routeFastPath(s) : sender.route(s)) == 1; });
        // XDR data comes in units of four bytes, so this cuts at each unit boundary, starting with
        // no input at all. Every shortened message must fail, and items read before the cut must
        // be freed with the list.
        for (size_t cut = 0; cut < bytes.size(); cut += 4) {
            ItemList back;
            DecodeStream in(Bytes(bytes.begin(), bytes.begin() + cut));
            EXPECT_EQ(0, fastPath ? back.routeFastPath(*in) : back.route(*in));
        }
    }
    // A type the factory cannot make ends the fast reading.
    ItemList back;
    DecodeStream in(words({1, 1, 1}) + stringElement("z") + words({4000}));
    EXPECT_EQ(0, back.routeFastPath(*in));
}

}  // namespace

// The refresh mode arrives as an integer element, or any element whose
// value is an int; anything else fails the list, and an object sent there
// is freed.
TEST_F(ContextListTest, RefreshModeElements) {
    // The string, the float and the object all carry a 2, which would be a valid mode as an
    // integer, so they are refused for their kind and not their value. The 64-bit values are sent
    // high word first: 0, 2 is 2, while 1, 0 is 4294967296 and does not fit an int.
    struct Case {
        const char* what;
        Bytes element;
        int ok;
    } cases[] = {
        {"an integer", intElement(NetRecordStream::UPDATE_ONLY), 1},
        {"a 64-bit value inside the int range", words({56, 0, 2}), 1},
        {"a 64-bit value beyond it", words({56, 1, 0}), 0},
        {"a string", stringElement("2"), 0},
        {"a float", words({57, 0x40000000, 0}), 0},
        {"an object", itemStd("x", 2), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItemList list;
        // A hand-made empty list with the refresh mode as its one setting, so the result depends
        // on that element alone.
        DecodeStream in(words({152, 0x138A}) + c.element + words({0x1389}) + endMarker() + words({0}));
        Element* read = &list;
        EXPECT_EQ(c.ok, Element::route_decode(*in, read));
    }
}
