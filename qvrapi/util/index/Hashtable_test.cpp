#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "util/Hashtable.h"
#include "util/String.h"

namespace {

typedef Hashtable<string, int, hashfunction<string>, keyNameEquals<string>> NameTable;
typedef Hashtable<string, int*, hashfunction<string>, std::equal_to<string>> PointerTable;
typedef Hashtable<int, int, hashfunction<int>, std::equal_to<int>> IndexTable;

string nameOf(int i) {
    string s("host");
    s += i;
    return s;
}

TEST(HashtableTest, HashValues) {
    struct Case {
        const char* text;
        unsigned long long hash;
    };
    const Case cases[] = {
        {"", 0ull},
        {"a", 97ull},
        {"ab", 583ull},
        {"abc", 3014ull},
        {"\xff", 255ull},  // bytes count as unsigned
        {"node01.cluster.example.com", 3966998555070868782ull},
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 14306142532128979952ull},  // wraps
    };
    NameTable names;
    for (const Case& c : cases) {
        EXPECT_EQ(c.hash, names.hash(string(c.text))) << '"' << c.text << '"';
        EXPECT_EQ(c.hash % 47, NameTable::bucket_num(c.hash, 47));
    }
    IndexTable indexes;
    const int ints[] = {0, 1, 46, 47, 1000000, -1};
    for (int k : ints) EXPECT_EQ(static_cast<size_t>(k), indexes.hash(k)) << k;
}

TEST(HashtableTest, PrimeSequence) {
    const size_t primes[] = {17,        47,        113,        383,        743,        1583,     3191,
                             6113,      12281,     24499,      49019,      98507,      190063,   394981,
                             787333,    1574393,   3148697,    6291431,    12382907,   26165849, 50131667,
                             101131577, 203007929, 406572913,  811482053,  1624299623, 3246913403ul};
    ASSERT_EQ(27u, hashtable_detail::prime_count);
    for (size_t i = 0; i < 27; i++) {
        EXPECT_EQ(primes[i], hashtable_detail::primes[i]);
        // Growth from each count goes to the next; the last stays.
        EXPECT_EQ(primes[i < 26 ? i + 1 : 26], hashtable_detail::prime_not_below(primes[i] + 1));
        EXPECT_EQ(primes[i], hashtable_detail::prime_not_below(primes[i]));
    }
    EXPECT_EQ(47u, hashtable_detail::prime_not_below(19));
    EXPECT_EQ(47u, hashtable_detail::prime_not_below(18));
    EXPECT_EQ(17u, hashtable_detail::prime_not_below(0));
}

TEST(HashtableTest, NewTable) {
    NameTable t;
    EXPECT_EQ(47u, t.bucket_count());
    EXPECT_EQ(0u, t.size());
    EXPECT_EQ(35u, t.max_count());
    EXPECT_FLOAT_EQ(0.75f, t.load_factor());
    for (size_t p = 0; p + 1 < 47; p++) EXPECT_EQ(nullptr, t.bucket(p)) << p;
    ASSERT_NE(nullptr, t.bucket(46)) << "the last bucket always exists";
    EXPECT_TRUE(t.begin() == t.end());
}

// The table grows on the insertion that would reach the growth point, before
// the key is looked at.
TEST(HashtableTest, GrowthPoints) {
    struct Point {
        size_t inserted;  // distinct names inserted so far
        size_t buckets, maxCount;
    };
    const Point points[] = {
        {1, 47, 35},    {34, 47, 35},   {35, 113, 84},  {83, 113, 84},
        {84, 383, 287}, {286, 383, 287}, {287, 743, 557}, {557, 1583, 1187},
    };
    NameTable t;
    size_t done = 0;
    for (const Point& p : points) {
        while (done < p.inserted) ASSERT_EQ(1, t.insert(nameOf(done++), 0));
        EXPECT_EQ(p.buckets, t.bucket_count()) << p.inserted << " names";
        EXPECT_EQ(p.maxCount, t.max_count()) << p.inserted << " names";
        EXPECT_EQ(p.inserted, t.size());
    }
    // Every name is found again, in the bucket of its stored hash.
    for (size_t i = 0; i < done; i++) {
        NameTable::iterator it = t.find(nameOf(i));
        ASSERT_TRUE(it != t.end()) << i;
        EXPECT_EQ(t.hash(nameOf(i)), it->_hash);
    }
    size_t seen = 0;
    for (size_t p = 0; p < t.bucket_count(); p++) {
        if (!t.bucket(p)) continue;
        for (const NameTable::Node* n : *t.bucket(p)) {
            EXPECT_EQ(p, n->_hash % t.bucket_count());
            seen++;
        }
    }
    EXPECT_EQ(done, seen);
}

// Both instances' rules for a key that is present.
TEST(HashtableTest, InsertRules) {
    struct Case {
        const char* name;
        size_t before;     // distinct keys inserted first
        int result;        // of inserting key 0 again, value 99
        int valueAfter;    // key 0's value afterwards
        size_t bucketsAfter;
    };
    {
        const Case cases[] = {
            {"names refuse a present key", 10, 0, 0, 47},
            {"the refused insertion at the growth point still grows", 34, 0, 0, 113},
        };
        for (const Case& c : cases) {
            NameTable t;
            for (size_t i = 0; i < c.before; i++) t.insert(nameOf(i), (int)i);
            EXPECT_EQ(c.result, t.insert(nameOf(0), 99)) << c.name;
            EXPECT_EQ(c.before, t.size()) << c.name;
            EXPECT_EQ(c.valueAfter, t.find(nameOf(0))->_value) << c.name;
            EXPECT_EQ(c.bucketsAfter, t.bucket_count()) << c.name;
        }
    }
    {
        const Case cases[] = {
            {"an index replaces the value", 10, 1, 99, 47},
            {"the replacing insertion at the growth point grows", 34, 1, 99, 113},
        };
        for (const Case& c : cases) {
            IndexTable t;
            for (size_t i = 0; i < c.before; i++) t.insert((int)i, (int)i);
            EXPECT_EQ(c.result, t.insert(0, 99)) << c.name;
            EXPECT_EQ(c.before, t.size()) << c.name;
            EXPECT_EQ(c.valueAfter, t.find(0)->_value) << c.name;
            EXPECT_EQ(c.bucketsAfter, t.bucket_count()) << c.name;
        }
    }
    // The pointer-valued instance refuses too, and compares by the string's
    // own equality.
    PointerTable p;
    int a = 1, b = 2;
    EXPECT_EQ(1, p.insert(string("USER_alice"), &a));
    EXPECT_EQ(0, p.insert(string("USER_alice"), &b));
    EXPECT_EQ(&a, p.find(string("USER_alice"))->_value);
    EXPECT_EQ(1, p.insert(string("user_alice"), &b));
}

TEST(HashtableTest, BucketsAndCollisions) {
    NameTable t;
    // "a" (97) and "2" (50) share bucket 3; found in insertion order.
    t.insert(string("a"), 1);
    t.insert(string("2"), 2);
    ASSERT_NE(nullptr, t.bucket(3));
    ASSERT_EQ(2u, t.bucket(3)->size());
    EXPECT_EQ(string("a"), t.bucket(3)->front()->_key);
    EXPECT_EQ(string("2"), t.bucket(3)->back()->_key);
    EXPECT_EQ(2, t.find(string("2"))->_value);

    // The empty name hashes to 0 and lands in bucket 0.
    t.insert(string(""), 3);
    ASSERT_NE(nullptr, t.bucket(0));
    EXPECT_EQ(string(""), t.bucket(0)->front()->_key);

    // A lookup in a bucket never made makes none.
    ASSERT_EQ(nullptr, t.bucket(19));  // "ab" hashes to bucket 19
    EXPECT_TRUE(t.find(string("ab")) == t.end());
    EXPECT_EQ(nullptr, t.bucket(19));

    // An index hashes to itself: 47 and 0 share bucket 0.
    IndexTable ix;
    ix.insert(47, 470);
    ix.insert(0, 0);
    ASSERT_NE(nullptr, ix.bucket(0));
    EXPECT_EQ(47, ix.bucket(0)->front()->_key);
    EXPECT_EQ(0, ix.bucket(0)->back()->_key);
}

// Growth moves nodes bucket by bucket in index order, each from head to
// tail, to the tail of their new bucket: 113 (old bucket 19) inserted before
// 0 (old bucket 0) comes after it in new bucket 0.
TEST(HashtableTest, GrowthKeepsBucketOrder) {
    IndexTable t;
    t.insert(113, 1);
    t.insert(0, 2);
    t.insert(226, 3);  // bucket 38 of 47, bucket 0 of 113
    for (int k = 1; k <= 32; k++) t.insert(2000 + k, k);  // none in bucket 0 of 113
    ASSERT_EQ(35u, t.size());
    ASSERT_EQ(113u, t.bucket_count());
    std::vector<int> order;
    for (const IndexTable::Node* n : *t.bucket(0)) order.push_back(n->_key);
    EXPECT_EQ((std::vector<int>{0, 113, 226}), order);
}

struct Tracked {
    static int live;
    int v;
    Tracked(int v = 0) : v(v) { live++; }
    Tracked(const Tracked& o) : v(o.v) { live++; }
    Tracked& operator=(const Tracked& o) {
        v = o.v;
        return *this;
    }
    ~Tracked() { live--; }
};
int Tracked::live = 0;

TEST(HashtableTest, EraseClearAndDestruction) {
    {
        Hashtable<string, Tracked> t;
        for (int i = 0; i < 50; i++) t.insert(nameOf(i), Tracked(i));
        EXPECT_EQ(50, Tracked::live);
        size_t buckets = t.bucket_count();

        EXPECT_EQ(1, t.erase(nameOf(7)));
        EXPECT_EQ(0, t.erase(nameOf(7)));
        EXPECT_EQ(0, t.erase(string("never")));
        EXPECT_EQ(49u, t.size());
        EXPECT_EQ(49, Tracked::live) << "the value goes with its node";
        EXPECT_TRUE(t.find(nameOf(7)) == t.end());

        size_t walked = 0;
        for (Hashtable<string, Tracked>::iterator it = t.begin(); it != t.end(); ++it) walked++;
        EXPECT_EQ(49u, walked);

        size_t made = 0;
        for (size_t p = 0; p < buckets; p++) made += t.bucket(p) ? 1 : 0;
        t.clear();
        EXPECT_EQ(0u, t.size());
        EXPECT_EQ(0, Tracked::live);
        EXPECT_EQ(buckets, t.bucket_count()) << "clear keeps the buckets";
        size_t still = 0;
        for (size_t p = 0; p < buckets; p++) still += t.bucket(p) ? 1 : 0;
        EXPECT_EQ(made, still);
        EXPECT_TRUE(t.begin() == t.end());

        t.insert(string("again"), Tracked(1));
        EXPECT_EQ(1, Tracked::live);
    }
    EXPECT_EQ(0, Tracked::live);

    // Pointer values are not deleted with their nodes.
    int target = 5;
    {
        PointerTable p;
        p.insert(string("x"), &target);
        p.erase(string("x"));
        p.insert(string("y"), &target);
    }
    EXPECT_EQ(5, target);
}

}  // namespace
