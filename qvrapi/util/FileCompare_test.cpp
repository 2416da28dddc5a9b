/*
 * Checks the three results of file_compare(), with contents longer than one read buffer and with
 * symbolic links under both flag values.
 */
#include "util/FileCompare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/ScratchDir.h"

namespace {

TEST(FileCompareTest, EqualContentsOnlyGiveZero) {
    ScratchDir dir;
    std::string big(200000, 'x');
    // 200000 bytes take three full buffers of 65536 and a partial one; offset 150000 falls in the
    // third, so a comparison that stopped early would miss it.
    std::string big_changed = big;
    big_changed[150000] = 'y';
    struct Case {
        const char* what;
        std::string first, second;
        int result;
    } cases[] = {
        {"both empty", "", "", 0},
        {"equal", "program", "program", 0},
        {"one longer", "program", "program!", 1},
        {"past the first buffer", big, big, 0},
        {"a byte past the first buffer", big, big_changed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string a = dir.write("a", c.first), b = dir.write("b", c.second);
        EXPECT_EQ(c.result, file_compare(a.c_str(), b.c_str(), 1));
        // Swapping the arguments must not change the result.
        EXPECT_EQ(c.result, file_compare(b.c_str(), a.c_str(), 1));
    }
}

TEST(FileCompareTest, AMissingFileOrALinkWithFlagOneCannotBeRead) {
    ScratchDir dir;
    std::string a = dir.write("a", "same");
    std::string link = dir.path("link");
    ASSERT_EQ(0, symlink(a.c_str(), link.c_str()));
    EXPECT_EQ(-1, file_compare(a.c_str(), dir.path("missing").c_str(), 1));
    EXPECT_EQ(-1, file_compare(link.c_str(), a.c_str(), 1));
    // Flag 0 follows the link, so the file is compared with itself.
    EXPECT_EQ(0, file_compare(link.c_str(), a.c_str(), 0));
}

}  // namespace
