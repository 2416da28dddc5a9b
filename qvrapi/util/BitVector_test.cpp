/*
 * Checks BitVector where mistakes would hide: at word boundaries, at indexes outside the size, in
 * the unused tail of the last word, and in the run notation of to_string().
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "util/BitVector.h"
#include "util/String.h"

namespace {

TEST(BitVectorTest, BitsInsideTheSizeOnly) {
    BitVector bits(70);  // spans three words
    EXPECT_EQ(bits.size(), 70);
    EXPECT_TRUE(bits.isEmpty());
    // 0 and 31 are the ends of the first word, 32 starts the second and 69 is the last valid
    // index.
    for (int b : {0, 31, 32, 69}) bits.set(b);
    for (int b : {-1, 70, 1000}) bits.set(b);  // outside: ignored
    EXPECT_TRUE(bits.test(0) && bits.test(31) && bits.test(32) && bits.test(69));
    EXPECT_FALSE(bits.test(1) || bits.test(33) || bits.test(-1) || bits.test(70));
    bits.reset(31);
    bits.reset(-5);
    EXPECT_FALSE(bits.test(31));
    EXPECT_FALSE(bits.isEmpty());
    bits.resetAll();
    EXPECT_TRUE(bits.isEmpty());

    BitVector none;
    none.set(0);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.size(), 0);
}

TEST(BitVectorTest, SetAllAndResizeNeverReachPastTheSize) {
    // 37 bits use five bits of the second word. Growing to 40 stays in that word, so a tail that
    // setAll() left set would show up as bits 37 and 39.
    BitVector bits(37);
    bits.setAll();
    EXPECT_TRUE(bits.test(36));
    bits.resize(40);  // the added bits are clear
    EXPECT_TRUE(bits.test(36));
    EXPECT_FALSE(bits.test(37) || bits.test(39));
    bits.resize(3);
    bits.resize(64);  // what the shrink cut off comes back clear
    EXPECT_TRUE(bits.test(2));
    EXPECT_FALSE(bits.test(3) || bits.test(36));
    bits.reset(0);
    bits.reset(1);
    bits.reset(2);
    EXPECT_TRUE(bits.isEmpty());

    BitVector copy(bits);
    copy.set(5);
    EXPECT_FALSE(bits.test(5));
}

TEST(BitVectorTest, StringFormListsTheSetBitsAsRuns) {
    struct Case {
        std::initializer_list<int> set;
        const char* text;
    };
    const Case cases[] = {
        {{}, "<>"},
        {{0}, "<0>"},
        {{0, 1, 2, 3}, "<0-3>"},
        {{0, 2, 3, 5}, "<0,2-3,5>"},
        {{31, 32, 33, 99}, "<31-33,99>"},
        {{98, 99}, "<98-99>"},
    };
    for (const Case& c : cases) {
        // With size 100, a run ending at 99 also checks that the scan stops at the size.
        BitVector bits(100);
        for (int b : c.set) bits.set(b);
        EXPECT_STREQ(bits.to_string().c_str(), c.text);
    }
}

}  // namespace
