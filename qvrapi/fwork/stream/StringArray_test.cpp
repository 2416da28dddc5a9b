// The string array coding between two streams of a socket pair: round
// trips, and what a hostile count or an over-budget string does to the
// reader.
#include <vector>

#include "fwork/StringArray.h"
#include "support/StreamPair.h"

namespace {

TEST(StringArray, RoundTripsAndRefusesWhatAPeerCannotMean) {
    struct Case {
        const char* what;
        int count;                 // written as the count
        std::vector<string> sent;  // written after it
        size_t budget;             // the reader's transaction budget, 0: none
        int decoded;
        std::vector<string> received;
    } cases[] = {
        {"empty", 0, {}, 0, 1, {}},
        {"in order, a name twice", 3, {"A=1", "B=2", "A=1"}, 0, 1, {"A=1", "B=2", "A=1"}},
        {"an empty string", 2, {"", "X="}, 0, 1, {"", "X="}},
        {"a negative count", -1, {"A=1"}, 0, 0, {}},
        {"a count past what follows", 1000000, {"A=1"}, 0, 0, {}},
        {"past the decode budget", 2, {"A=1", string(std::string(100, 'x').c_str())}, 50, 0, {}},
    };
    for (const Case& c : cases) {
        StreamPair pair;
        int count = c.count;
        ASSERT_TRUE(pair.client->route(count)) << c.what;
        for (string s : c.sent) ASSERT_TRUE(pair.client->route(s)) << c.what;
        ASSERT_TRUE(pair.client->endofrecord(TRUE));
        if (c.budget) pair.server->decodeBudget().setTransactionBytes(c.budget);
        std::vector<string> got = {"left over"};
        EXPECT_EQ(c.decoded, xdr_stringarray(*pair.server, got)) << c.what;
        ASSERT_EQ(c.received.size(), got.size()) << c.what;
        for (size_t i = 0; i < got.size(); i++) EXPECT_STREQ(c.received[i].c_str(), got[i].c_str()) << c.what;
    }

    StreamPair pair;
    std::vector<string> sent = {"HOME=/home/a", "PATH=/bin"};
    ASSERT_EQ(1, xdr_stringarray(*pair.client, sent));
    ASSERT_TRUE(pair.client->endofrecord(TRUE));
    int count = 0;
    string first;
    ASSERT_TRUE(pair.server->route(count));
    ASSERT_TRUE(pair.server->route(first));
    EXPECT_EQ(2, count) << "the count first";
    EXPECT_STREQ("HOME=/home/a", first.c_str()) << "then each string in the string coding";
}

}  // namespace
