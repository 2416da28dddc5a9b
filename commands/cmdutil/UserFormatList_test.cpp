// Category words read by a command's table: what is stored, what the
// result says and where the cursor stops, the list's capacity included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "UserFormatList.h"

namespace {

// "a" is 1, "b" 2, "c" 4; anything else is unknown.
int checkAbc(char* name, int* codes, int count, int* code) {
    const char* names[] = {"a", "b", "c"};
    *code = -1;
    for (int i = 0; i < 3; i++) {
        if (strcmp(name, names[i]) != 0) continue;
        *code = 1 << i;
        for (int j = 0; j < count; j++)
            if (codes[j] == *code) return -2;
        return 0;
    }
    return -1;
}

TEST(UserFormatListTest, CodesAreReadUpToTheFirstWordWithoutAPercentAndNeverPastTheList) {
    std::vector<std::string> many(5, "%a");
    struct Case {
        const char* what;
        std::vector<std::string> words;
        int capacity;
        int result;
        std::vector<int> codes;
        int stop;  // the word the cursor is left on
    } cases[] = {
        {"known names", {"%c", "%a"}, 32, 0, {4, 1}, 2},
        {"stops at a word without %", {"%b", "x", "%a"}, 32, 0, {2}, 1},
        {"an unknown name is stored and reading goes on", {"%a", "%zz", "%c"}, 32, -1, {1, -1, 4}, 3},
        {"a repeated name", {"%a", "%b", "%a"}, 32, -1, {1, 2, 1}, 3},
        {"no words", {}, 32, -1, {}, 0},
        {"a first word without %", {"x"}, 32, 0, {}, 0},
        {"the capacity exactly", {"%a", "%b", "%c"}, 3, 0, {1, 2, 4}, 3},
        {"one word past the capacity", {"%a", "%b", "%c", "%a"}, 3, -1, {1, 2, 4}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        char** cursor = argv.data();
        // A guard slot after the capacity shows any write past it.
        std::vector<int> codes(c.capacity + 1, 12345);
        int count = -7;
        EXPECT_EQ(c.result, GetUserFormatList(&cursor, codes.data(), &count, c.capacity, checkAbc));
        ASSERT_EQ((int)c.codes.size(), count);
        EXPECT_EQ(c.codes, std::vector<int>(codes.begin(), codes.begin() + count));
        EXPECT_EQ(12345, codes[c.capacity]);
        EXPECT_EQ(c.stop, (int)(cursor - argv.data()));
    }
}

}  // namespace
