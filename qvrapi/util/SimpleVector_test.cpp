/*
 * Pins down how SimpleVector grows, counts, copies and hands over its storage, and that Vector
 * nests. Probe opens the protected fields, so the tests can compare capacity and slot addresses
 * besides values. The typed tests run once with int and once with string, with valueOf() supplying
 * recognizable elements. Tables hold the index and resize rules, and the tests after them take up
 * clearing, moving, copying and searching.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>

#include "util/SimpleVector.h"
#include "util/String.h"
#include "fwork/Vector.h"

// Stands outside the unnamed namespace because gtest finds it by argument lookup in the global
// namespace, where string lives.
void PrintTo(const string& s, std::ostream* os) { *os << '"' << s.c_str() << '"'; }

namespace {

// Shows the fields a caller cannot see.
template <class V>
struct Probe : V {
    using V::V;
    int capacity() const { return this->max; }
    int growth() const { return this->increment; }
    // The raw storage, which lets a test look at a slot without operator[] raising the count or
    // growing the vector.
    auto slots() const { return this->rep; }
};

template <class T>
T valueOf(int i);
template <>
int valueOf<int>(int i) {
    // Never 0 for the indexes used here, so a filled slot differs from a default one.
    return 100 + i;
}
template <>
string valueOf<string>(int i) {
    // With int the tests show values; with a heap text each element also owns memory, so a shallow
    // copy would show up as shared or doubly freed.
    string s("an element text long enough to live on the heap #");
    s += i;
    return s;
}

// Fills slots 0 .. n-1 one after the other, as the callers append.
template <class T>
void fill(SimpleVector<T>& v, int n) {
    // Indexing is what grows the vector and raises its count; a fill beyond a fixed capacity would
    // keep overwriting the last slot.
    for (int i = 0; i < n; i++) v[i] = valueOf<T>(i);
}

template <class T>
class SimpleVectorTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<int, string>;
TYPED_TEST_SUITE(SimpleVectorTyped, ElementTypes);

// A vector's state before one access by index, and what that access must leave behind.
struct IndexCase {
    const char* name;
    int initial, increment, filled;  // the vector before the access
    int index;
    // Capacity and count after the access, and the slot the returned reference must point to.
    int wantMax, wantCount, wantSlot;
};

// An index at or beyond the capacity makes the new capacity the larger of twice the old and index
// + 1: from 4, index 7 gives 8 and index 9 gives 10. The increment is not an amount: above 0 it
// permits growth, otherwise the vector is fixed and answers with its last slot. The count rises to
// index + 1 if it was lower, even for a read.
const IndexCase indexCases[] = {
    {"first access of a new vector", 0, 5, 0, 0, 1, 1, 0},
    {"second access doubles 1 to 2", 0, 5, 1, 1, 2, 2, 1},
    {"third access doubles 2 to 4", 0, 5, 2, 2, 4, 3, 2},
    {"index beyond twice the capacity", 0, 5, 3, 9, 10, 10, 9},
    {"index at twice the capacity", 0, 5, 3, 8, 9, 9, 8},
    {"index just below twice the capacity", 0, 5, 3, 7, 8, 8, 7},
    {"far index of a new vector", 0, 5, 0, 6, 7, 7, 6},
    {"index at the capacity doubles it", 4, 5, 4, 4, 8, 5, 4},
    {"negative index gives slot 0", 0, 5, 3, -3, 4, 3, 0},
    {"fixed vector beyond its end gives the last slot", 3, 0, 3, 7, 3, 3, 2},
    {"negative increment is fixed too", 3, -1, 3, 3, 3, 3, 2},
    {"fixed vector still counts inside its capacity", 3, 0, 1, 2, 3, 3, 2},
    {"reading inside the capacity raises the count", 8, 5, 2, 5, 8, 6, 5},
    {"reading below the count changes nothing", 8, 5, 4, 1, 8, 4, 1},
};

TYPED_TEST(SimpleVectorTyped, GrowthAndIndexRules) {
    for (const IndexCase& c : indexCases) {
        SCOPED_TRACE(c.name);
        Probe<SimpleVector<TypeParam>> v(c.initial, c.increment);
        fill(v, c.filled);
        // The address is kept so that the slot itself can be checked, not just an equal value.
        TypeParam* got = &v[c.index];
        EXPECT_EQ(v.capacity(), c.wantMax);
        EXPECT_EQ(v.size(), c.wantCount);
        EXPECT_EQ(v.growth(), c.increment);
        EXPECT_EQ(got, v.slots() + c.wantSlot);
        for (int i = 0; i < c.filled; i++) EXPECT_EQ(v.slots()[i], valueOf<TypeParam>(i));
        // Slots that were skipped or merely read must hold default elements.
        for (int i = c.filled; i < c.wantCount; i++) EXPECT_EQ(v.slots()[i], TypeParam());
    }
}

TYPED_TEST(SimpleVectorTyped, AppendingOneAfterAnotherDoubles) {
    Probe<SimpleVector<TypeParam>> v(0, 5);
    int expected = 1;
    for (int i = 0; i < 40; i++) {
        // Index i needs i + 1 slots, so the capacity 1 lasts for index 0, 2 up to index 1 and 4 up
        // to index 3; index 39 ends at 64.
        if (i == expected) expected *= 2;
        v[i] = valueOf<TypeParam>(i);
        ASSERT_EQ(v.capacity(), expected) << "after index " << i;
    }
    for (int i = 0; i < 40; i++) EXPECT_EQ(v[i], valueOf<TypeParam>(i));
}

struct ResizeCase {
    const char* name;
    int initial, increment, filled;
    int n;
    // A wantResult of -1 is a refusal, which leaves capacity and count as they were.
    int wantResult, wantMax, wantCount;
};

// Unlike an index, a size equal to the capacity already needs growth: resize(n) wants more than n
// slots. From capacity 4, size 4 gives 8, size 8 gives 9 and size 9 gives 10, the larger of the
// double and n + 1. A fixed vector of 3 therefore refuses 3 but accepts 2.
const ResizeCase resizeCases[] = {
    {"negative size", 4, 5, 2, -1, -1, 4, 2},
    {"fixed vector asked to reach its capacity", 3, 0, 3, 3, -1, 3, 3},
    {"fixed vector of no storage", 0, 0, 0, 0, -1, 0, 0},
    {"fixed vector inside its capacity", 3, 0, 1, 2, 2, 3, 2},
    {"fixed vector shrinks", 3, 0, 3, 1, 1, 3, 1},
    {"reaching the capacity doubles it", 4, 5, 2, 4, 4, 8, 4},
    {"beyond twice the capacity", 4, 5, 2, 9, 9, 10, 9},
    {"at twice the capacity", 4, 5, 2, 8, 8, 9, 8},
    {"new vector to 0 gets one slot", 0, 5, 0, 0, 0, 1, 0},
    {"shrinking keeps the capacity", 8, 5, 6, 2, 2, 8, 2},
};

TYPED_TEST(SimpleVectorTyped, ResizeRules) {
    for (const ResizeCase& c : resizeCases) {
        SCOPED_TRACE(c.name);
        Probe<SimpleVector<TypeParam>> v(c.initial, c.increment);
        fill(v, c.filled);
        EXPECT_EQ(v.resize(c.n), c.wantResult);
        EXPECT_EQ(v.capacity(), c.wantMax);
        EXPECT_EQ(v.size(), c.wantCount);
        // Elements keep their values across growth, and a shrink leaves the
        // ones above the new count in place.
        for (int i = 0; i < c.filled; i++) EXPECT_EQ(v.slots()[i], valueOf<TypeParam>(i));
    }
}

TYPED_TEST(SimpleVectorTyped, ShrunkElementsReappearWhenIndexedAgain) {
    SimpleVector<TypeParam> v(0, 5);
    fill(v, 3);
    // Shrinking lowers the count and destroys nothing, so index 2 finds its old element and lifts
    // the count back to 3.
    ASSERT_EQ(v.resize(1), 1);
    EXPECT_EQ(v[2], valueOf<TypeParam>(2));
    EXPECT_EQ(v.size(), 3);
}

TYPED_TEST(SimpleVectorTyped, NoStorageAndNoGrowthHandsOutAThrowawaySlot) {
    // With no slot to fall back on and no permission to grow, operator[] still has to return a
    // reference; what is written there must not be seen by the next access.
    Probe<SimpleVector<TypeParam>> fixed(0, 0);
    for (int index : {0, -1, 5}) {
        SCOPED_TRACE(index);
        fixed[index] = valueOf<TypeParam>(1);
        EXPECT_EQ(fixed[index], TypeParam());  // the write was dropped
        EXPECT_EQ(fixed.size(), 0);
        EXPECT_EQ(fixed.capacity(), 0);
        EXPECT_EQ(fixed.slots(), nullptr);
    }
    // insert() returns the old count even when the element had nowhere to go, so 0 is no proof of
    // success here.
    EXPECT_EQ(fixed.insert(valueOf<TypeParam>(2)), 0);
    EXPECT_EQ(fixed.size(), 0);

    // A growable vector without storage has no first slot for a negative
    // index either; it stays empty and grows on the next real access.
    Probe<SimpleVector<TypeParam>> empty(0, 5);
    empty[-2] = valueOf<TypeParam>(3);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.capacity(), 0);
    EXPECT_EQ(empty[0], TypeParam());
    EXPECT_EQ(empty.capacity(), 1);
}

TYPED_TEST(SimpleVectorTyped, ClearKeepsTheGrowthPermission) {
    Probe<SimpleVector<TypeParam>> v(4, 5);
    fill(v, 3);
    // clear() gives up the storage, not just the count, but the increment stays. The access to
    // index 2 then starts from capacity 0 and gets exactly 3 slots.
    v.clear();
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(v.slots(), nullptr);
    EXPECT_EQ(v.growth(), 5);
    v[2] = valueOf<TypeParam>(2);
    EXPECT_EQ(v.capacity(), 3);
    EXPECT_EQ(v.size(), 3);
}

TYPED_TEST(SimpleVectorTyped, AssignMovesTheStorageAndTheSourceStillGrows) {
    Probe<SimpleVector<TypeParam>> source(0, 5), target(4, 0);
    fill(source, 2);
    fill(target, 3);
    TypeParam* storage = source.slots();
    // The argument is the receiver: source gives its storage to target, whose own three elements
    // are dropped. The growth setting travels along, which makes the fixed target growable.
    source.assign(&target);
    EXPECT_EQ(target.slots(), storage);
    EXPECT_EQ(target.capacity(), 2);
    EXPECT_EQ(target.size(), 2);
    EXPECT_EQ(target.growth(), 5);
    EXPECT_EQ(target[1], valueOf<TypeParam>(1));
    EXPECT_EQ(source.capacity(), 0);
    EXPECT_EQ(source.size(), 0);
    EXPECT_EQ(source.slots(), nullptr);
    // Source must be usable after the hand-over, so it has kept its own permission to grow.
    source[0] = valueOf<TypeParam>(7);
    EXPECT_EQ(source.capacity(), 1);
    EXPECT_EQ(source.size(), 1);
}

TYPED_TEST(SimpleVectorTyped, AssignToItselfOrToAnotherTypeChangesNothing) {
    Probe<SimpleVector<TypeParam>> v(0, 5);
    fill(v, 3);
    v.assign(&v);
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v.capacity(), 4);
    // The element type differs, so taking over the storage would reinterpret doubles; the call
    // must leave both sides alone.
    Probe<SimpleVector<double>> other(2, 5);
    v.assign(&other);
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(other.capacity(), 2);
    v.assign(nullptr);
    EXPECT_EQ(v[2], valueOf<TypeParam>(2));
}

TYPED_TEST(SimpleVectorTyped, CopiesHoldTheFirstCountElementsAndAreIndependent) {
    Probe<SimpleVector<TypeParam>> source(8, 7);
    fill(source, 3);
    // The count falls to 2 while the capacity stays 8, which separates the two in the checks
    // below.
    source.resize(2);  // slot 2 still holds an element that must not be copied

    Probe<SimpleVector<TypeParam>> built(source);
    Probe<SimpleVector<TypeParam>> assigned(2, 0);
    fill(assigned, 2);
    assigned = source;
    // Both ways of copying must take over the capacity and the increment, but have storage of
    // their own and default elements above the count.
    for (Probe<SimpleVector<TypeParam>>* copy : {&built, &assigned}) {
        EXPECT_EQ(copy->capacity(), 8);
        EXPECT_EQ(copy->size(), 2);
        EXPECT_EQ(copy->growth(), 7);
        EXPECT_NE(copy->slots(), source.slots());
        EXPECT_EQ(copy->slots()[1], valueOf<TypeParam>(1));
        EXPECT_EQ(copy->slots()[2], TypeParam());
        (*copy)[0] = valueOf<TypeParam>(9);
    }
    // The write to slot 0 of each copy must not have reached the source.
    EXPECT_EQ(source[0], valueOf<TypeParam>(0));

    const Probe<SimpleVector<TypeParam>>& same = assigned;
    assigned = same;  // self-assignment keeps the elements
    EXPECT_EQ(assigned[0], valueOf<TypeParam>(9));
    Probe<SimpleVector<TypeParam>> empty(0, 3);
    // Assigning a vector without storage releases the old storage and still takes over the
    // increment.
    assigned = empty;
    EXPECT_EQ(assigned.capacity(), 0);
    EXPECT_EQ(assigned.slots(), nullptr);
    EXPECT_EQ(assigned.growth(), 3);
}

TEST(SimpleVectorTest, InsertAppendsAndReturnsTheOldCount) {
    SimpleVector<string> v(0, 5);
    // The old count is also the index of the new element, as long as there is room for it.
    EXPECT_EQ(v.insert("alpha"), 0);
    EXPECT_EQ(v.insert("beta"), 1);
    EXPECT_EQ(v.insert("gamma"), 2);
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v[1], string("beta"));

    // Inserting an element of the vector itself while it has to grow.
    SimpleVector<string> one(1, 5);
    one[0] = valueOf<string>(0);
    // The argument refers into the storage that growth replaces, so its value has to outlive the
    // old block.
    EXPECT_EQ(one.insert(one[0]), 1);
    EXPECT_EQ(one[1], valueOf<string>(0));

    // A full vector that may not grow overwrites its last element.
    SimpleVector<string> fixed(3, 0);
    fixed.insert("a");
    fixed.insert("b");
    fixed.insert("c");
    // Returns the old count 3 although the element went into slot 2.
    EXPECT_EQ(fixed.insert("d"), 3);
    EXPECT_EQ(fixed.size(), 3);
    EXPECT_EQ(fixed[2], string("d"));
}

// A comparison gives 0 for equal, as strcmp does; here 17 and 7 match because both end in 7.
int sameLastDigit(const int& a, const int& b) { return a % 10 - b % 10; }

TEST(SimpleVectorTest, LocateFindsTheFirstEqualElement) {
    SimpleVector<int> v(0, 5);
    EXPECT_EQ(v.locate(7, 0, nullptr), -1);
    v.insert(3);
    v.insert(7);
    v.insert(7);
    EXPECT_EQ(v.locate(7, 0, nullptr), 1);
    EXPECT_EQ(v.locate(7), 1);
    // The second argument is the index to start from, so the match at 1 is passed over.
    EXPECT_EQ(v.locate(7, 2), 2);
    EXPECT_EQ(v.locate(3, 1), -1);
    EXPECT_EQ(v.locate(9), -1);
    EXPECT_EQ(v.locate(17, 0, sameLastDigit), 1);
    v.resize(1);  // elements above the count are not searched
    EXPECT_EQ(v.locate(7), -1);
}

int caseless(const string& a, const string& b) { return strcasecmpx(a.c_str(), b.c_str()); }

// find() answers 1 or 0 for present or absent, not with a position: the caseless match below sits
// at index 0 and still gives 1.
TEST(SimpleVectorTest, FindComparesTextsByteForByte) {
    SimpleVector<string> v(0, 5);
    EXPECT_EQ(v.find("node01"), 0);
    v.insert("node01");
    v.insert("node02.cluster.example.org");
    EXPECT_EQ(v.find("node02.cluster.example.org"), 1);
    EXPECT_EQ(v.find("NODE01"), 0);
    EXPECT_EQ(v.find("node0"), 0);
    EXPECT_EQ(v.find("NODE01", caseless), 1);
}

TEST(SimpleVectorTest, PointerElementsAreNotOwned) {
    std::unique_ptr<int> a(new int(1)), b(new int(2));
    {
        SimpleVector<int*> v(0, 5);
        v.insert(a.get());
        v.insert(b.get());
        // Copying duplicates the pointers and clear() drops them; neither may touch the two
        // integers, which belong to the unique_ptrs.
        SimpleVector<int*> copy(v);
        v.clear();
        EXPECT_EQ(copy[1], b.get());
    }
    EXPECT_EQ(*a + *b, 3);  // still alive; a double free would show under ASan
}

TEST(VectorTest, VectorsOfVectorsCopyDeeply) {
    Probe<Vector<string>> plain;
    EXPECT_EQ(plain.capacity(), 0);
    EXPECT_EQ(plain.growth(), 5);

    Vector<Vector<string>> outer(0, 5);
    // One expression grows two levels: outer gets three vectors, and the last of them four texts.
    outer[2][3] = valueOf<string>(3);
    outer[0].insert(valueOf<string>(0));
    EXPECT_EQ(outer.size(), 3);
    EXPECT_EQ(outer[1].size(), 0);

    Vector<Vector<string>> copy(outer);
    // Changing the copy must leave outer alone, which a copy of the inner pointers would not.
    copy[2][3] = "changed";
    EXPECT_EQ(outer[2][3], valueOf<string>(3));

    Vector<Vector<string>> moved;
    // Moves the outer storage into moved, inner vectors included, and leaves copy empty.
    copy.assign(&moved);
    EXPECT_EQ(moved[2][3], string("changed"));
    EXPECT_EQ(copy.size(), 0);
}

}  // namespace
