/*
 * Tests the string class and the free text functions used beside it. The string tests concentrate
 * on the change from inline to heap storage, on operations whose source lies in the string itself,
 * and on searching and cutting. The function tests go through tables of ordinary, extreme and null
 * input, and check what a refused call leaves in the caller's buffer or variable.
 */
#include <gtest/gtest.h>

#include "util/String.h"
#include "util/TextFunctions.h"

TEST(StringTest, ShortAndLongTextsAcrossTheInlineLimit) {
    // Lengths on both sides of the inline limit, so that copying and moving run with inline texts
    // as well as heap texts.
    const char* texts[] = {"", "a", "exactly-23-characters..", "exactly-24-characters...",
                           "a much longer text that certainly lives on the heap"};
    for (const char* t : texts) {
        string s(t);
        EXPECT_STREQ(s.c_str(), t);
        EXPECT_EQ(s.length(), (int)strlen(t));
        // The move must leave copy empty, whichever way the text was stored.
        string copy(s), moved(static_cast<string&&>(copy));
        EXPECT_TRUE(moved == t);
        EXPECT_TRUE(copy.empty());
    }
}

TEST(StringTest, AppendGrowsAndSelfAppendIsSafe) {
    string s("abc");
    // Each round doubles the length: 3 * 2^5 = 96, growing out of the inline room on the way.
    for (int i = 0; i < 5; i++) s += s;
    EXPECT_EQ(s.length(), 3 * 32);
    // Skips 90 of the 96 characters, which leaves the last two "abc".
    s = s.c_str() + 90;  // assignment from a text inside the string itself
    EXPECT_TRUE(s == "abcabc");
    // An int is appended as decimal digits, a char as itself.
    s += 42;
    s += '!';
    EXPECT_TRUE(s == "abcabc42!");
}

// Every line indented, none made for the text's last line end; strip then
// takes the first line's indent off again, the continuation lines keep it.
TEST(StringTest, MarginIndentsEveryLineAndStripTakesTheEnds) {
    const struct {
        const char* text;
        int n;
        const char* indented;
    } cases[] = {
        {"", 3, ""},
        {"one", 0, "one"},
        {"one", 2, "  one"},
        {"a\nb\n", 3, "   a\n   b\n"},
        {"a\n\nb", 1, " a\n \n b"},
        {"a text longer than the inline room", 13, "             a text longer than the inline room"},
    };
    for (const auto& c : cases) {
        string s(c.text);
        EXPECT_STREQ(c.indented, s.margin(c.n).c_str()) << c.text;
    }
    string mcms("mcm0 cpus 0-3\nmcm1 cpus 4-7\n");
    // The indent is 4 blanks on both lines; strip then removes the first one and the final
    // newline.
    EXPECT_STREQ("mcm0 cpus 0-3\n    mcm1 cpus 4-7", mcms.margin(4).strip().c_str());
}

TEST(StringTest, SearchAndCut) {
    string s("host.example.org");
    EXPECT_EQ(s.find('.'), 4);
    EXPECT_EQ(s.rfind('.'), 12);
    EXPECT_EQ(s.find("org"), 13);
    EXPECT_EQ(s.find('z'), -1);
    EXPECT_TRUE(s.substr(5, 7) == "example");
    EXPECT_TRUE(s.substr(13, 100) == "org");
    // A start beyond the end gives an empty string rather than an error.
    EXPECT_TRUE(s.substr(40).empty());
    EXPECT_TRUE(string("  x y \n").trim() == "x y");
    EXPECT_TRUE(string("abcdef").strtrunc(3) == "abc");
    string f;
    f.sprintf("%s=%d", "n", 7);
    EXPECT_TRUE(f == "n=7");
}

TEST(TextFunctionsTest, DirectoryPartOfAPath) {
    struct Row {
        const char* path;
        const char* directory;  // null: no answer
    } rows[] = {
        {"/usr/lib/qs/Quivr_starter", "/usr/lib/qs"}, {"/usr/lib/qs/", "/usr/lib"}, {"/starter", "/"},
        {"//", "/"}, {"starter", "."}, {"bin//starter", "bin"}, {"", nullptr}, {nullptr, nullptr},
    };
    for (const Row& row : rows) {
        // The preset text shows whether a call that returns null has written to the buffer.
        char buffer[64] = "untouched";
        char* got = dirname_qv(row.path, buffer, sizeof(buffer));
        if (row.directory == nullptr) {
            EXPECT_EQ(nullptr, got) << (row.path ? row.path : "null");
            EXPECT_STREQ("untouched", buffer);
        } else {
            EXPECT_EQ(buffer, got) << row.path;
            EXPECT_STREQ(row.directory, buffer) << row.path;
        }
    }
    // "/usr/lib" needs 9 bytes with its terminator, so 4 are too few and the answer is null.
    char small[4];
    EXPECT_EQ(nullptr, dirname_qv("/usr/lib/x", small, sizeof(small))) << "does not fit";
}

TEST(TextFunctionsTest, NullSafeForms) {
    EXPECT_EQ(strcmpx(nullptr, ""), 0);
    EXPECT_NE(strcmpx("a", "A"), 0);
    EXPECT_EQ(strdupx(nullptr), nullptr);
    EXPECT_EQ(atoix(nullptr), 0);
    // atoix() reads the leading digits and ignores the rest, while atoi32x() below refuses a text
    // such as "12x".
    EXPECT_EQ(atoix("12abc"), 12);
    struct {
        const char* text;
        int rc;
        int value;
    } cases[] = {{"42", 0, 42},         {"-7", 0, -7},         {"2147483647", 0, 2147483647},
                 {"2147483648", -1, 0}, {"12x", -1, 0},        {"", -1, 0},
                 {"  9\n", 0, 9}};
    for (auto& c : cases) {
        // Starts at 0, the value the refused rows expect to find again. 2147483647 is the largest
        // int, so the next number must be refused, not wrapped.
        int v = 0;
        EXPECT_EQ(atoi32x(c.text, &v), c.rc) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    struct {
        const char* text;
        int rc;
        int64_t value;
    } wide[] = {{"8796093022208", 0, int64_t(8) << 40}, {"-1", 0, -1}, {"9223372036854775807", 0, INT64_MAX},
                {"9223372036854775808", -1, 0}, {"1e3", -1, 0}, {nullptr, -1, 0}};
    for (auto& c : wide) {
        // The same rules in 64 bits: 8796093022208 is 8 * 2^40 and INT64_MAX still passes, but one
        // more does not. Null counts as a refusal.
        int64_t v = 0;
        EXPECT_EQ(atoi64x(c.text, &v), c.rc) << (c.text ? c.text : "null");
        EXPECT_EQ(v, c.value) << (c.text ? c.text : "null");
    }
}

TEST(TextFunctionsTest, VerifyStringRefusesBytesOutsideAscii) {
    // 0x7f is the last byte accepted and 0x80 the first refused. The literal "\xff" "abc" is split
    // because the hex escape would otherwise swallow the letters a, b and c as digits.
    struct {
        const char* text;
        bool refused;
    } cases[] = {{nullptr, false}, {"", false}, {"plain -h host.1 ~!\x7f", false},
                 {"caf\xc3\xa9", true}, {"\x80", true}, {"\xff" "abc", true}};
    for (auto& c : cases) {
        EXPECT_EQ(nls_verify_string("cmd", c.text) != 0, c.refused) << (c.text ? c.text : "null");
    }
}
