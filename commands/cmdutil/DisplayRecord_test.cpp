// Table cells and columns: padding, cutting and justification by the width's
// sign, widening that never shrinks, and separators.
#include <gtest/gtest.h>

#include <string>

#include "DisplayRecord.h"

namespace {

TEST(DisplayRecordTest, CellsArePaddedAndCutByTheWidth) {
    // Width 6 gives the conversion "%-6.6s", whose precision cuts "abcdefgh" to "abcdef"; width -6
    // gives "%-6s", which pads but does not cut. Right adjustment drops the minus sign.
    struct {
        int width;
        const char* text;
        int adjust;
        const char* cell;
    } cases[] = {
        {6, "abcdefgh", LEFT_ADJUSTED, "abcdef"},   {6, "abcdefgh", RIGHT_ADJUSTED, "abcdef"},
        {6, "ab", RIGHT_ADJUSTED, "    ab"},        {6, "ab", LEFT_ADJUSTED, "ab    "},
        {-6, "abcdefgh", LEFT_ADJUSTED, "abcdefgh"}, {-6, "abcdefgh", RIGHT_ADJUSTED, "abcdefgh"},
        {-6, "ab", LEFT_ADJUSTED, "ab    "},        {-6, "ab", RIGHT_ADJUSTED, "    ab"},
        {0, "ab", RIGHT_ADJUSTED, "ab"},            {4, "%s%d", LEFT_ADJUSTED, "%s%d"},
        {3, nullptr, LEFT_ADJUSTED, "   "},
    };
    for (auto& c : cases) {
        DISPLAY_RECORD record;
        set_disp_rec(&record, "Title", 2, 7, c.width);
        // Starts with a text, so that a cell appended to it instead of replacing it would fail.
        string out("old text");
        print_with_width(out, &record, c.text, c.adjust);
        // A null text is named here, since a null pointer must not be streamed.
        EXPECT_STREQ(out.c_str(), c.cell) << c.width << " " << (c.text ? c.text : "null");
    }
}

TEST(DisplayRecordTest, ColumnsWidenKeepingTheirSign) {
    // The sign comes from the old width and the size from the larger magnitude: -6 with nine
    // characters becomes -9, and -6 with -3 stays -6, as 3 is smaller than 6.
    struct {
        int width;
        const char* text;  // null: the int form with `to`
        int to;
        int result;
    } cases[] = {
        {-6, "123456789", 0, -9}, {0, "abc", 0, 3},    {5, "ab", 0, 5},   {-2, "", 0, -2},
        {-6, nullptr, 9, -9},     {-6, nullptr, -3, -6}, {0, nullptr, -4, 4}, {4, nullptr, -7, 7},
    };
    for (auto& c : cases) {
        DISPLAY_RECORD record;
        set_disp_rec(&record, "T", 1, -1, c.width);
        // The argument's type picks the overload, so a null text marks the rows for the int form.
        if (c.text) {
            resize_disp_rec(&record, c.text);
        } else {
            resize_disp_rec(&record, c.to);
        }
        EXPECT_EQ(record.width, c.result) << c.width << " " << (c.text ? c.text : "int");
        // Widening may change the width alone.
        EXPECT_STREQ(record.title, "T");
        EXPECT_EQ(record.title_msg_number, -1);
    }
}

TEST(DisplayRecordTest, SeparatorsRepeatByTheWidth) {
    // The width counts repetitions, not characters: "=+" at width 2 makes four characters. Width 0
    // still gives one.
    struct {
        int width;
        const char* separator;
        const char* result;
    } cases[] = {{-3, "-", "---"}, {3, "-", "---"}, {0, "-", "-"}, {2, "=+", "=+=+"}};
    for (auto& c : cases) {
        DISPLAY_RECORD record;
        set_disp_rec(&record, "T", 1, 1, c.width);
        string out("old");
        print_separator(out, &record, c.separator);
        EXPECT_STREQ(out.c_str(), c.result) << c.width;
    }
}

}  // namespace
