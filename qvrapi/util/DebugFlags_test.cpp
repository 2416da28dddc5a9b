/*
 * Checks parseDebugFlags() against a table of texts, then sends every named single bit through
 * debugFlagName() and back through the parser.
 */
#include <gtest/gtest.h>

#include <set>

#include "util/DebugFlags.h"
#include "util/String.h"

namespace {

// One settings text with the expected return code, mask and rejected words, the latter joined by
// single spaces in their original order.
struct Case {
    const char* text;
    int rc;
    DebugFlags mask;
    const char* unknown;
};

TEST(DebugFlagsTest, SettingsTextToMask) {
    // Every expected mask includes 0x1 for D_ALWAYS: 131072 is 0x20000 and gives 0x20001. Words
    // that merely begin like a number, such as "12abc", are rejected whole.
    const Case cases[] = {
        {"", 0, 0x1, ""},
        {nullptr, 0, 0x1, ""},
        {"D_LOCK", 0, 0x21, ""},
        {"D_LOCK D_FULLDEBUG 0x20000", 0, 0x20021, ""},
        {"d_lock,d_stream\tD_JOB", 0, 0x100061, ""},
        {"131072", 0, 0x20001, ""},
        {"0x100000000000 D_MULTICLUSTER", 0, 0x100800000001ULL, ""},
        {"0XFFFFFFFFFFFFFFFF", 0, ~0ULL, ""},
        {"D_BOGUS D_LOCK", -1, 0x21, "D_BOGUS"},
        {"0x 0xZZ -5 +5 12abc", -1, 0x1, "0x 0xZZ -5 +5 12abc"},
        {"99999999999999999999999", -1, 0x1, "99999999999999999999999"},
        {"  D_HEARTBEAT  ", 0, 0x2000001, ""},
    };
    for (const Case& c : cases) {
        // Starts at 0, so the D_ALWAYS bit has to come from the parser.
        DebugFlags mask = 0;
        string unknown;
        EXPECT_EQ(parseDebugFlags(c.text, &mask, &unknown), c.rc) << (c.text ? c.text : "null");
        EXPECT_EQ(mask, c.mask) << (c.text ? c.text : "null");
        EXPECT_STREQ(unknown.c_str(), c.unknown) << (c.text ? c.text : "null");
    }
}

TEST(DebugFlagsTest, EveryNamedBitIsOneDistinctBitAndParsesBack) {
    std::set<DebugFlags> seen;
    for (int i = 0; i < 64; i++) {
        DebugFlags bit = 1ULL << i;
        const char* name = debugFlagName(bit);
        if (!name) continue;
        EXPECT_TRUE(seen.insert(bit).second) << name;
        DebugFlags mask = 0;
        EXPECT_EQ(parseDebugFlags(name, &mask), 0) << name;
        EXPECT_EQ(mask, bit | D_ALWAYS) << name;
    }
    EXPECT_STREQ(debugFlagName(0x20), "D_LOCK");
    EXPECT_EQ(debugFlagName(D_CATALOG), nullptr);  // not a flag of the settings
    // Two bits together match no entry, since the lookup compares the whole value.
    EXPECT_EQ(debugFlagName(0x3), nullptr);
}

}  // namespace
