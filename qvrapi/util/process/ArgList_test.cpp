/*
 * Checks that a line is split at blanks only, that an added argument stays whole, and that the
 * array ends in a null pointer, also after growth and failure. Each test builds its own lists, so
 * their order does not matter.
 */
#include "util/ArgList.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> words(const ArgList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.argc(); ++i) out.push_back(list.argv()[i]);
    // The slot after the last argument must be null, since exec finds the end of the array by it.
    EXPECT_EQ(nullptr, list.argv()[list.argc()]);
    return out;
}

TEST(ArgListTest, MakeSplitsAtBlanksOnly) {
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {"/bin/qvq -s a.1 b.2 ", {"/bin/qvq", "-s", "a.1", "b.2"}},
        {"  one\ttwo\nthree  ", {"one", "two", "three"}},
        // No quoting and no shell: these characters are parts of words.
        {"prog 'a b' \"c\" $(x);y", {"prog", "'a", "b'", "\"c\"", "$(x);y"}},
        {"single", {"single"}},
    };
    for (const Case& c : cases) {
        ArgList list;
        EXPECT_EQ(0, list.make(c.line)) << c.line;
        EXPECT_EQ(c.expected, words(list)) << c.line;
    }
}

TEST(ArgListTest, MakeWithoutWordsFailsAndLeavesTheListEmpty) {
    // The cast gives all three values one type; a bare nullptr would keep the list's type from
    // being deduced.
    for (const char* line : {static_cast<const char*>(nullptr), "", "  \t\n "}) {
        ArgList list;
        // Something to clear, so that a failing make is seen to empty the list.
        list.add("left over");
        EXPECT_EQ(EINVAL, list.make(line));
        EXPECT_EQ(0, list.argc());
        EXPECT_EQ(nullptr, list.argv()[0]);
    }
}

TEST(ArgListTest, MakeReplacesWhatWasThere) {
    ArgList list;
    ASSERT_EQ(0, list.make("a b c"));
    ASSERT_EQ(0, list.make("d"));
    EXPECT_EQ(std::vector<std::string>{"d"}, words(list));
}

TEST(ArgListTest, AddKeepsEachArgumentWhole) {
    ArgList list;
    // make would cut "a b; rm -rf /" into five words; add must keep it as one, and "" as an
    // argument of its own.
    const char* hostile[] = {"-i", "a b; rm -rf /", "$(id)", "line\nbreak", "", "it's \"quoted\""};
    for (const char* h : hostile) ASSERT_EQ(0, list.add(h));
    EXPECT_EQ(std::vector<std::string>(std::begin(hostile), std::end(hostile)), words(list));
    EXPECT_EQ(EINVAL, list.add(nullptr));
    EXPECT_EQ(6, list.argc());
}

TEST(ArgListTest, GrowsPastItsFirstSlots) {
    ArgList list;
    // Takes the array from 1 slot through 8, 16, 32 and 64 to 128. Each string is gone after its
    // add, so the list must hold copies.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(0, list.add(std::to_string(i).c_str()));
    ASSERT_EQ(100, list.argc());
    EXPECT_STREQ("0", list.argv()[0]);
    EXPECT_STREQ("99", list.argv()[99]);
    EXPECT_EQ(nullptr, list.argv()[100]);
    // Only the first three bytes are taken, and the terminator is added.
    EXPECT_EQ(0, list.add("abcdef", 3));
    EXPECT_STREQ("abc", list.argv()[100]);
}

}  // namespace
