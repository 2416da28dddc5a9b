/*
 * Runs the parser over whole command lines and compares the outcome as one line of text. trace()
 * turns the calls of next(), list() and value() into that text, the table pairs option strings and
 * words with the text expected, and a last test checks that the lists handed out are separate from
 * the parser and from argv.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/QvGetOpt.h"

namespace {

// Every option of a command line as "letter[word,word]" ("letter" alone
// when list() is null), blank-separated; value() must be the first word.
std::string trace(const char* options, std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.push_back((char*)"cmd");
    // The pointers lead into args, which is taken by value and so outlives the parser below.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    QvGetOpt parser((int)args.size() + 1, argv.data(), options);
    std::string out;
    int letter = 0;
    // The bound keeps a parser that fails to reach its end from hanging the test.
    for (int rounds = 0; rounds < 100; rounds++) {
        int got = parser.next(&letter);
        EXPECT_EQ(got, letter);
        if (!out.empty()) out += " ";
        if (got == -1) {
            out += "end";
            EXPECT_EQ(parser.next(&letter), -1) << "the end repeats";
            break;
        }
        out += (char)got;
        char** list = parser.list();
        // A null list means the option took no words, and value() must then be null as well.
        if (!list) {
            EXPECT_EQ(parser.value(), nullptr);
            continue;
        }
        EXPECT_STREQ(parser.value(), list[0]);
        out += "[";
        for (char** w = list; *w; w++) out += std::string(w == list ? "" : ",") + *w;
        out += "]";
        QvGetOpt::freelist(list);
    }
    return out;
}

// One command line without the command's name, which trace() puts in front, and the text trace()
// must return for it.
struct Case {
    const char* what;
    const char* options;
    std::vector<std::string> args;
    const char* expected;
};

// A ':' or '^' after a letter lets it take words up to the next option. "r!%" lets r take words as
// long as they start with '%', so "-r host" leaves host to come back under '@'.
const char* const kStatus = "DdlaRMr!%f!%h^e^WL^T:";
// Letters missing here still come back from next(), but without words: "-h a" gives h and then
// @[a].
const char* const kStatusFirst = "?HvL:";
const char* const kQueue = "DX^j^h^u^c^xdsblmr!%f!%wR^WS^";
const char* const kQueueFirst = "?HvS:";
const char* const kMoveSpool = "?Hqvh:d:";

// In the expected text '@' stands for words that no option took, and "end" for the -1. "-Wh a b"
// becomes "W h[a,b] end": W takes nothing, so h is read from the same word and then collects a and
// b.
const Case kCases[] = {
    {"no words", kStatus, {}, "end"},
    {"bare words before any option", kStatus, {"a", "b", "-l"}, "@[a,b] l end"},
    {"bare words after a letter without marker", kStatus, {"-l", "a", "b"}, "l @[a,b] end"},
    {"a list letter takes up to the next option", kStatus, {"-h", "a", "b", "-l", "c"},
     "h[a,b] l @[c] end"},
    {"a list letter with no words", kStatus, {"-h", "-l"}, "h l end"},
    {"a list letter last", kStatus, {"-l", "-h"}, "l h end"},
    {"'%' words only, the rest bare", kStatus, {"-f", "%name", "%state", "host", "-W"},
     "f[%name,%state] @[host] W end"},
    {"'%' letter with a plain word first", kStatus, {"-r", "host"}, "r @[host] end"},
    {"combined letters", kStatus, {"-lW", "-Da"}, "l W D a end"},
    {"combined letters ending in a list letter", kStatus, {"-Wh", "a", "b"}, "W h[a,b] end"},
    {"text after a list letter is its first word", kStatus, {"-Lmachine", "x"},
     "L[machine,x] end"},
    {"text after a '%' letter starting with '%'", kStatus, {"-f%name", "%state"},
     "f[%name,%state] end"},
    {"text after a '%' letter not starting with '%' is more letters", kStatus, {"-rl"}, "r l end"},
    {"an unknown letter comes back and takes nothing", kStatus, {"-X", "a"}, "X @[a] end"},
    {"-? in the second pass", kStatus, {"-?"}, "? end"},
    {"a lone dash is a word", kStatus, {"-", "-l"}, "@[-] l end"},
    {"the first pass passes over the second's letters", kStatusFirst,
     {"-h", "a", "-L", "machine", "-?"}, "h @[a] L[machine] ? end"},
    {"qvrqueue first pass", kQueueFirst, {"-S", "total", "-l", "-j", "h.1"},
     "S[total] l j @[h.1] end"},
    {"qvrqueue ids bare and after -j", kQueue, {"h.1", "-j", "h.2", "h.3", "-w"},
     "@[h.1] j[h.2,h.3] w end"},
    {"qvrqueue categories and users", kQueue, {"-r", "%id", "-u", "ann", "bob"},
     "r[%id] u[ann,bob] end"},
    {"qvrmovespool host and directory", kMoveSpool, {"-h", "hostB", "-d/spool", "-q"},
     "h[hostB] d[/spool] q end"},
    {"qvrmovespool option without its word", kMoveSpool, {"-d", "-h"}, "d h end"},
};

TEST(QvGetOptTest, OptionStringsOfTheCommands) {
    for (const Case& c : kCases) {
        EXPECT_EQ(trace(c.options, c.args), c.expected) << c.what;
    }
}

TEST(QvGetOptTest, TheCallersWordsStayUnchanged) {
    char a0[] = "cmd", a1[] = "-hx", a2[] = "y";
    char* argv[] = {a0, a1, a2, nullptr};
    // With "h:" the option collects x, the rest of its own word, and then y, which leaves nothing
    // for a second option.
    QvGetOpt parser(3, argv, "h:");
    int letter = 0;
    ASSERT_EQ(parser.next(&letter), 'h');
    char** list = parser.list();
    ASSERT_NE(list, nullptr);
    list[0][0] = '!';  // the list is the caller's to change
    QvGetOpt::freelist(list);
    // value() reads the parser's own copy, so neither the change to the list nor its release
    // reaches it.
    EXPECT_STREQ(parser.value(), "x");
    EXPECT_STREQ(argv[1], "-hx");
    EXPECT_EQ(parser.next(&letter), -1);
}

}  // namespace
