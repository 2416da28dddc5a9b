// The string pair list on a stream: the words a reader sees, the order kept,
// decoded pairs put before the ones a container held, and cut input.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/ObjectCoding.h"
#include "util/RoutableContainer.h"

namespace {

typedef std::pair<string, string> Pair;
typedef RoutableContainer<std::vector<Pair>, Pair> PairList;

// Copies both halves through c_str() into std::string, so that gtest compares and prints the pairs
// by content.
std::vector<std::pair<std::string, std::string>> plain(const PairList& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Pair& p : list) out.emplace_back(p.first.c_str(), p.second.c_str());
    return out;
}

// Each case encodes `written`, checks the exact bytes, then decodes those same bytes into a
// container already holding `held`. The third case sets the order: a/b and c/d arrive in front of
// x/y, in stream order and without replacing it.
TEST(PairListCodingTest, WritesTheCountThenEachPairAndReadsThemBackFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> written;
        std::vector<std::pair<std::string, std::string>> held;  // by the reading container
        Bytes words;
        std::vector<std::pair<std::string, std::string>> read;
    } cases[] = {
        {"empty", {}, {}, words({0}), {}},
        {"two pairs in order",
         {{"10.0.0.2", "10.0.0.1"}, {"10.1.0.2", "10.1.0.1"}},
         {},
         words({2}) + xdrString("10.0.0.2") + xdrString("10.0.0.1") + xdrString("10.1.0.2") + xdrString("10.1.0.1"),
         {{"10.0.0.2", "10.0.0.1"}, {"10.1.0.2", "10.1.0.1"}}},
        {"decoded before those held",
         {{"a", "b"}, {"c", "d"}},
         {{"x", "y"}},
         words({2}) + xdrString("a") + xdrString("b") + xdrString("c") + xdrString("d"),
         {{"a", "b"}, {"c", "d"}, {"x", "y"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairList out;
        for (const auto& p : c.written) out.push_back(Pair(p.first.c_str(), p.second.c_str()));
        // route gives an int, and the comparison with 1 turns it into the success flag of the
        // encoding step.
        Bytes got = encoded([&](QvStream& s) { return out.route(s) == 1; });
        EXPECT_EQ(c.words, got);

        PairList in;
        for (const auto& p : c.held) in.push_back(Pair(p.first.c_str(), p.second.c_str()));
        // Decoding takes the bytes just produced, not the expected ones, so this half is a true
        // round trip.
        DecodeStream stream(got);
        EXPECT_EQ(1, in.route(*stream));
        EXPECT_EQ(c.read, plain(in));
    }
}

// The inputs stop the decode at different points. With no bytes the count itself fails. The cut
// string has a whole first half, then a length of 8 with nothing behind it. The missing string
// ends after the first half, so p.second fails. 0xFFFFFFFF decodes as -1, which is refused before
// the loop.
TEST(PairListCodingTest, InputCutShortOrANegativeCountFails) {
    struct Case {
        const char* name;
        Bytes words;
    } cases[] = {
        {"no count", Bytes()},
        {"a string cut short", words({1}) + xdrString("10.0.0.2") + words({8})},
        {"a second string missing", words({1}) + xdrString("10.0.0.2")},
        {"negative count", words({0xFFFFFFFFu})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairList in;
        DecodeStream stream(c.words);
        EXPECT_EQ(0, in.route(*stream));
    }
}

}  // namespace
