// The collectors of option words: where they stop, where they leave the
// cursor, how their arrays grow, and host names completed or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandGlobals.h"
#include "GrowingArray.h"
#include "WordLists.h"
#include "fwork/HostMap.h"
#include "util/QvGetOpt.h"

namespace {

// A NULL-terminated word array over `words` (which must outlive it).
std::vector<char*> wordArray(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) out.push_back(&w[0]);
    out.push_back(nullptr);
    return out;
}

// Null and an empty array are different results of the collectors, so they get different texts,
// "null" and "[]".
std::string joined(char** list) {
    if (!list) return "null";
    std::string out = "[";
    for (char** w = list; *w; w++) out += std::string(w == list ? "" : ",") + *w;
    return out + "]";
}

struct Case {
    const char* what;
    std::vector<std::string> words;
    const char* expected;
    int cursorAt;  // index of the word the cursor is left on
};

TEST(WordListsTest, CollectorsStopAtAnOptionAndLeaveTheCursorThere) {
    const Case cases[] = {
        {"an empty list", {}, "null", 0},
        {"a first word beginning with '-'", {"-l", "a"}, "[]", 0},
        {"words up to an option", {"a", "b", "-h", "c"}, "[a,b]", 2},
        {"words to the end", {"a", "b"}, "[a,b]", 2},
    };
    using Collector = char** (*)(char***, int*);
    // One signature lets the same cases run through three collectors. The forms that report no
    // count store -1, which turns the count check off for them, and GetHosts gets 0 so that the
    // made-up names stay as they are.
    Collector collectors[] = {
        [](char*** c, int* n) { return GetStrings2(c, n); },
        [](char*** c, int* n) {
            char** got = GetStrings(c);
            *n = -1;
            return got;
        },
        [](char*** c, int* n) {
            char** got = GetHosts(c, 0);
            *n = -1;
            return got;
        },
    };
    for (Collector collect : collectors) {
        for (const Case& c : cases) {
            std::vector<std::string> words = c.words;
            std::vector<char*> array = wordArray(words);
            char** cursor = array.data();
            // A start value that no case expects shows that the collector writes the count, also
            // when it returns null for an empty list.
            int count = 99;
            char** got = collect(&cursor, &count);
            EXPECT_EQ(joined(got), c.expected) << c.what;
            EXPECT_EQ(cursor - array.data(), c.cursorAt) << c.what;
            if (count != -1) {
                // The cursor moves one word for each name taken, so its index is also the count:
                // "a", "b", "-h" give 2.
                EXPECT_EQ(count, c.cursorAt) << c.what;
            }
            QvGetOpt::freelist(got);
        }
    }
}

TEST(WordListsTest, TwoHundredHostsAfterAnOptionAreCollectedWholeAndTerminated) {
    std::vector<std::string> args = {"qvrstatus", "-h"};
    for (int i = 0; i < 200; i++) args.push_back("host" + std::to_string(i));
    args.push_back("-l");
    // The pointers lead into `args`, which must not grow or change from here on.
    std::vector<char*> argv = wordArray(args);
    QvGetOpt options((int)args.size(), argv.data(), "lh^");
    int letter = 0;
    ASSERT_EQ(options.next(&letter), 'h');
    char** list = options.list();
    ASSERT_NE(list, nullptr);
    // Form 0 is GetHosts without completion, form 1 GetStrings2. The count starts at 200 because
    // GetHosts does not write it, so its check says something only for form 1.
    for (int form = 0; form < 2; form++) {
        // The collector moves this copy, and `list` keeps the start for the second form and for
        // freelist.
        char** cursor = list;
        int count = 200;
        char** got = form == 0 ? GetHosts(&cursor, 0) : GetStrings2(&cursor, &count);
        ASSERT_NE(got, nullptr);
        // The program name and "-h" come first in `args`, so host i is at i + 2.
        for (int i = 0; i < 200; i++) ASSERT_EQ(std::string(got[i]), args[i + 2]) << form;
        EXPECT_EQ(got[200], nullptr) << form;
        EXPECT_EQ(count, 200) << form;
        EXPECT_EQ(*cursor, nullptr) << form;
        QvGetOpt::freelist(got);
    }
    QvGetOpt::freelist(list);
    // The option after the 200 names is still found, so the list took no more than its own words.
    EXPECT_EQ(options.next(&letter), 'l');
}

TEST(WordListsTest, ArraysGrowBy32WithTheNewSlotsCleared) {
    int room = 0;
    char** array = newGrowingArray<char*>(&room);
    ASSERT_NE(array, nullptr);
    std::vector<int> rooms;
    static char word[] = "w";
    for (int count = 0; count < 200; count++) {
        ASSERT_TRUE(makeRoom(&array, count, &room));
        if (rooms.empty() || rooms.back() != room) rooms.push_back(room);
        // The array has one slot more than its room, and that slot stays null as the terminator,
        // hence the bound i <= room.
        for (int i = count; i <= room; i++) ASSERT_EQ(array[i], nullptr) << count << " " << i;
        array[count] = word;
    }
    // Growth comes when the count reaches the room: at 128, 160 and 192. The 200 words therefore
    // end in a room of 224.
    EXPECT_EQ(rooms, (std::vector<int>{128, 160, 192, 224}));
    // The slots all point at one static word, so only the array itself may be freed, not its
    // words.
    free(array);
}

TEST(WordListsTest, HostListsWithCompletionCountTheirNames) {
    // Names of the host map stay as they are (the resolver is not asked;
    // the completion itself has its own test).
    ASSERT_EQ(HostMap::theHostMap().parse("127.0.0.9 hostA\n127.0.0.10 hostB\n", "test map"), 0);
    std::vector<std::string> words = {"hostA", "hostB", "-l"};
    std::vector<char*> array = wordArray(words);
    char** cursor = array.data();
    int count = 0;
    char** got = GetHosts2(&cursor, &count);
    EXPECT_EQ(joined(got), "[hostA,hostB]");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(cursor - array.data(), 2);
    QvGetOpt::freelist(got);
}

}  // namespace
