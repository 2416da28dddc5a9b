/*
 * Checks the text format() gives around the 1024 steps, for negative numbers, for an empty or null
 * unit and beyond the largest prefix.
 */
#include "util/ScaledNumber.h"

#include <gtest/gtest.h>

namespace {

TEST(ScaledNumberTest, ScalesBy1024WithOneDecimalAndTheUnit) {
    struct {
        int64_t value;
        const char* unit;
        const char* shown;
    } cases[] = {
        {0, "B", "0 B"},
        {1023, "B", "1023 B"},
        {1024, "B", "1.0 KB"},
        {1536, "B", "1.5 KB"},
        {(int64_t)5 << 40, "B", "5.0 TB"},
        {(int64_t)3 << 50, "B", "3072.0 TB"},  // no scale above T
        {-1, "B", "-1 B"},
        {-2048, "B", "-2.0 KB"},
        {INT64_MIN, "", "-8388608.0 T"},
        {7, "", "7"},
        {(int64_t)1 << 31, "", "2.0 G"},
        {1 << 20, nullptr, "1.0 M"},
    };
    for (const auto& c : cases) {
        ScaledNumber number(c.value);
        number.createUnitLabels(c.unit);
        EXPECT_STREQ(c.shown, number.format(ScaledNumber::DECIMAL).c_str()) << c.value;
    }
    // Without a call of createUnitLabels() the prefixes are there too.
    EXPECT_STREQ("2.0 K", ScaledNumber(2048).format(ScaledNumber::DECIMAL).c_str());
}

}  // namespace
