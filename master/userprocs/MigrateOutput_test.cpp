// The migrate helper's output cut into pieces wherever reads may cut it:
// the progress text and the status line come out the same.
#include "MigrateOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Split {
    std::string progress;
    std::string status;
    bool seen;
};

// Feeds `output` to one reader in pieces that end at each cut and at the end of the text. The cuts
// must ascend and stay within the output, because `end - from` is unsigned and would wrap. Two
// equal cuts give an empty piece.
Split readInPieces(const std::string& output, const std::vector<size_t>& cuts) {
    MigrateOutput reader;
    Split got;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(output.size());
    for (size_t end : ends) {
        got.progress += reader.add(output.data() + from, end - from);
        from = end;
    }
    got.progress += reader.finish();
    got.status = reader.status();
    got.seen = reader.statusSeen();
    return got;
}

TEST(MigrateOutputTest, TheMarkerIsFoundWhereverTheReadsCutIt) {
    struct Case {
        const char* name;
        std::string output;
        std::string progress;
        std::string status;  // empty: no marker
    };
    // In DollarsBeforeTheMarker a piece ending in "$$$" holds back just "$$", since three dollars
    // do not begin the marker, so the first one goes out as progress. In MarkerTwice the second
    // marker is plain status text.
    const Case cases[] = {
        {"ProgressThenStatus", "moving\n$$qv_stsn-migrate:done|0|5|7\n", "moving\n",
         "$qv_stsn-migrate:done|0|5|7\n"},
        {"StatusOnly", "$$qv_stsn-migrate:|3|1\n", "", "$qv_stsn-migrate:|3|1\n"},
        {"NoMarker", "moving $$qv_stsn\nmigrate: done\n$", "moving $$qv_stsn\nmigrate: done\n$", ""},
        {"MarkerTwice", "a$$qv_stsn-migrate:x|1$$qv_stsn-migrate:y|2", "a",
         "$qv_stsn-migrate:x|1$$qv_stsn-migrate:y|2"},
        {"DollarsBeforeTheMarker", "cost $$$qv_stsn-migrate:|0", "cost $", "$qv_stsn-migrate:|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and cut once and twice at every place.
        for (size_t i = 0; i <= c.output.size(); i++) {
            // Starting at i makes the middle piece empty when j equals i, which covers the single
            // cut too.
            for (size_t j = i; j <= c.output.size(); j++) {
                SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
                Split got = readInPieces(c.output, {i, j});
                EXPECT_EQ(c.progress, got.progress);
                EXPECT_EQ(!c.status.empty(), got.seen);
                EXPECT_EQ(c.status, got.status);
                // Ends the whole test at the first bad cut, so one fault does not repeat for
                // hundreds of pairs.
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
