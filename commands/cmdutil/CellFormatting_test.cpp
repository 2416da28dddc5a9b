// The listings' caps and number texts at their edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CellFormatting.h"

namespace {

// Formats a load as a listing would: the capped value both picks the format and is printed, so
// 150000 becomes 99999 and takes "%.0f".
std::string load(double d) {
    char text[64];
    snprintf(text, sizeof text, p_ndec(p_dmax(d, 99999)), p_dmax(d, 99999));
    return text;
}

TEST(CellFormattingTest, CapsAndLoadsAtTheirEdges) {
    EXPECT_EQ(0, p_imax(-5, 10));
    EXPECT_EQ(10, p_imax(50, 10));
    EXPECT_EQ(-1, z_imax(-5, 10));
    EXPECT_EQ(7, z_imax(7, 10));
    EXPECT_EQ(-1, z_imax64(-1, 10));
    EXPECT_EQ(5000000000LL, z_imax64(5000000000LL, 6000000000LL));
    // The values on a limit take the next format: 99.99 is not below 99.99, so one decimal rounds
    // it to "100.0".
    struct {
        double load;
        const char* text;
    } loads[] = {{-3, "0.00"}, {1.234, "1.23"}, {99.99, "100.0"}, {123.456, "123.5"},
                 {999.9, "1000"}, {150000, "99999"}};
    for (auto& c : loads) EXPECT_EQ(c.text, load(c.load)) << c.load;
}

TEST(CellFormattingTest, NumbersAndCutsAsShortTexts) {
    EXPECT_STREQ("12.50", DoubleToChar(12.5));
    // The digits are those of the double nearest to 1e25. At 29 characters the text overfills the
    // 27-character field, so there is no blank to cut at.
    EXPECT_STREQ("10000000000000000905969664.00", DoubleToChar(1e30)) << "clamped to 1e25";
    char dest[8] = "xxxxxxx";
    EXPECT_EQ(dest, truncate_string(dest, "abcdef", 3));
    EXPECT_STREQ("abc", dest);
    EXPECT_EQ(nullptr, truncate_string(dest, "abc", 0));
    EXPECT_STREQ("", dest);
    EXPECT_EQ(nullptr, truncate_string(nullptr, "abc", 2));
}

}  // namespace
