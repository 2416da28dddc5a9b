// The category list of -f and -r: codes in the user's order, errors that
// let the collecting go on, and a list that never grows past its room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UserFormatList.h"

namespace {

// Every key is known, as its length: duplicates come from equal lengths,
// and "bad" is unknown.
int checkByLength(char* key, int* codes, int count, int* code) {
    if (std::string(key) == "bad") {
        *code = -1;
        return -1;
    }
    *code = (int)std::string(key).size();
    for (int i = 0; i < count; i++)
        if (codes[i] == *code) return -2;
    return 0;
}

// A check that takes anything, so that only the room limits the list.
int checkAnything(char*, int*, int count, int* code) {
    *code = 100 + count;
    return 0;
}

struct Collected {
    int rc;
    std::vector<int> codes;
    std::string stopped_at;  // the word the cursor was left on
};

Collected collect(std::vector<std::string> words, CheckUserFormatFunction check, int capacity = 32) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    char** cursor = argv.data();
    // Guard slots after the room show a write past it.
    std::vector<int> codes(capacity + 4, -7);
    int count = 0;
    Collected c;
    c.rc = GetUserFormatList(&cursor, codes.data(), &count, capacity, check);
    for (int i = capacity; i < capacity + 4; i++) EXPECT_EQ(-7, codes[i]) << "slot " << i << " past the room";
    c.codes.assign(codes.begin(), codes.begin() + count);
    c.stopped_at = *cursor != nullptr ? *cursor : "(end)";
    return c;
}

TEST(UserFormatListTest, CodesErrorsAndTheEndOfTheList) {
    const struct {
        const char* what;
        std::vector<std::string> words;
        int rc;
        std::vector<int> codes;
        std::string stopped_at;
    } cases[] = {
        {"in the user's order", {"%abc", "%a", "host"}, 0, {3, 1}, "host"},
        {"a duplicate is kept and fails", {"%a", "%bb", "%c"}, -1, {1, 2, 1}, "(end)"},
        {"an unknown key is kept as -1", {"%bad", "%aa"}, -1, {-1, 2}, "(end)"},
        {"no word", {}, -1, {}, "(end)"},
        {"a first word without %", {"host", "%a"}, 0, {}, "host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Collected got = collect(c.words, checkByLength);
        EXPECT_EQ(c.rc, got.rc);
        EXPECT_EQ(c.codes, got.codes);
        EXPECT_EQ(c.stopped_at, got.stopped_at);
    }
}

// Forty words into a list of 32: the 32 first are kept, nothing is written
// past the room, the rest are read and the list fails.
TEST(UserFormatListTest, WordsPastTheRoomAreReadButNotStored) {
    std::vector<std::string> words;
    for (int i = 0; i < 40; i++) words.push_back("%k" + std::to_string(i));
    words.push_back("host");
    Collected got = collect(words, checkAnything);
    EXPECT_EQ(-1, got.rc);
    ASSERT_EQ(32u, got.codes.size());
    EXPECT_EQ(131, got.codes[31]);
    EXPECT_EQ("host", got.stopped_at);
}

}  // namespace
