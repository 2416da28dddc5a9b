// Identifiers from words and their split into step and job texts, with the
// words and identifiers that are refused or passed over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandGlobals.h"
#include "ProcIds.h"
#include "support/CapturePrinter.h"
#include "util/QvGetOpt.h"

namespace {

// The pointers lead into the strings of `words`, so that vector must outlive the array and stay
// unchanged while it is in use. The null at the end stops a cursor that walks it.
std::vector<char*> wordArray(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) out.push_back(&w[0]);
    out.push_back(nullptr);
    return out;
}

// The walk ends at the entry whose cluster is 0, so a list needs that entry. A job without a step
// shows its proc as -1: {5, -1, "h"} gives "h:5:-1". A null list gives "null" and a list with only
// the end entry "[]", which keeps a refusal apart from an empty result.
std::string idsText(const PROC_ID* ids) {
    if (!ids) return "null";
    std::string out;
    for (const PROC_ID* id = ids; id->cluster != 0; id++) {
        out += std::string(out.empty() ? "" : " ") + id->from_host + ":" +
               std::to_string(id->cluster) + ":" + std::to_string(id->proc);
    }
    return "[" + out + "]";
}

std::string joined(char** list) {
    if (!list) return "null";
    std::string out = "[";
    for (char** w = list; *w; w++) out += std::string(w == list ? "" : ",") + *w;
    return out + "]";
}

struct ReadCase {
    const char* what;
    bool qualified;  // GetProcs2, else GetProcs
    std::vector<std::string> words;
    int rc;
    const char* ids;
    // Index of the word the cursor is left on: the first word not read, or the refused one. With
    // "h.5" and "nodots" it is 1.
    int cursorAt;
    const char* message;  // part of what is printed, "" for nothing
};

TEST(ProcIdsTest, WordsBecomeIdentifiersOrAreRefused) {
    static char name[] = "qvrq";
    // MyName still points at the buffer after the test returns, so the buffer is static.
    MyName = name;
    const ReadCase cases[] = {
        {"a step id, an at-sign and a cluster", true, {"h.example.5.2@clusterB"}, 1,
         "[h.example:5:2]", 1, ""},
        {"job and step ids up to an option", true, {"h.5", "h.6.0", "-l"}, 1, "[h:5:-1 h:6:0]",
         2, ""},
        {"an empty list", true, {}, 1, "[]", 0, ""},
        {"a first word beginning with '-'", true, {"-l"}, 1, "[]", 0, ""},
        {"no id", true, {"h.5", "nodots"}, 0, "null", 1,
         "qvrq: 2512-232 The format of character string specified \"nodots\" is not valid"},
        {"job number 0 would end the list", true, {"h.0", "h.1"}, 0, "null", 0, "\"h.0\""},
        {"GetProcs reads every word", false, {"h.5", "h.6.1"}, 1, "[h:5:-1 h:6:1]", 2, ""},
        {"GetProcs keeps the at-sign", false, {"h.5@c"}, 0, "null", 0, "\"h.5@c\""},
        {"GetProcs reads on past a dash", false, {"h.5", "-l"}, 0, "null", 1, "\"-l\""},
    };
    for (const ReadCase& c : cases) {
        // A new capture for each case keeps one case's messages out of the next one's check.
        CapturedDefault captured(D_ALWAYS);
        std::vector<std::string> words = c.words;
        std::vector<char*> array = wordArray(words);
        char** cursor = array.data();
        PROC_ID* ids = nullptr;
        int count = -1;
        int rc = c.qualified ? GetProcs2(&cursor, &ids, &count) : GetProcs(&cursor, &ids);
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(idsText(ids), c.ids) << c.what;
        EXPECT_EQ(cursor - array.data(), c.cursorAt) << c.what;
        // Each word read gives one identifier, so on success the count equals the distance the
        // cursor moved: "h.5", "h.6.0", "-l" give 2 for both.
        if (c.qualified && rc == 1) {
            EXPECT_EQ(count, c.cursorAt) << c.what;
        }
        if (c.message[0]) {
            EXPECT_NE(captured.log().all().find(c.message), std::string::npos)
                << c.what << ": " << captured.log().all();
        } else {
            EXPECT_EQ(captured.log().all(), "") << c.what;
        }
        FreeProcIds(ids);
    }
}

struct SplitCase {
    const char* what;
    std::vector<PROC_ID> ids;  // without the end entry
    int rc;
    std::string steps;
    std::string jobs;
    int stepCount;
    int jobCount;
};

TEST(ProcIdsTest, IdentifiersSplitIntoStepAndJobTexts) {
    static char h[] = "h";
    // The two hosts lie on either side of the longest name that is kept, 255 characters.
    std::string longHost(256, 'x'), justHost(255, 'y');
    const SplitCase cases[] = {
        {"a job and a step", {{5, -1, h}, {5, 2, h}}, 1, "[h.5.2]", "[h.5]", 1, 1},
        {"passed over: a 256-character host, a negative job, a step below -1, no host",
         {{5, -1, &longHost[0]}, {-3, -1, h}, {7, -2, h}, {8, 1, nullptr}}, 1, "[]", "[]", 0, 0},
        {"a 255-character host is kept", {{9, 0, &justHost[0]}}, 1, "[" + justHost + ".9.0]",
         "[]", 1, 0},
        {"nothing to split", {}, 0, "null", "null", 0, 0},
    };
    for (const SplitCase& c : cases) {
        std::vector<PROC_ID> ids = c.ids;
        // The split knows the list's length only by this entry with cluster 0.
        ids.push_back({0, 0, nullptr});
        // Neither start value is a usable list, so the checks pass only when the call itself
        // writes both results, also when there is nothing to split and both must become null.
        char** steps = (char**)1;
        char** jobs = (char**)1;
        int stepCount = -1, jobCount = -1;
        int rc = CreateSteplistJoblist2(&steps, &jobs, ids.data(), &stepCount, &jobCount);
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(joined(steps), c.steps) << c.what;
        EXPECT_EQ(joined(jobs), c.jobs) << c.what;
        EXPECT_EQ(stepCount, c.stepCount) << c.what;
        EXPECT_EQ(jobCount, c.jobCount) << c.what;
        QvGetOpt::freelist(steps);
        QvGetOpt::freelist(jobs);
        // The form without counts must give the same return value and the same two lists.
        char** steps1 = (char**)1;
        char** jobs1 = (char**)1;
        EXPECT_EQ(CreateSteplistJoblist(&steps1, &jobs1, ids.data()), c.rc) << c.what;
        EXPECT_EQ(joined(steps1), c.steps) << c.what;
        EXPECT_EQ(joined(jobs1), c.jobs) << c.what;
        QvGetOpt::freelist(steps1);
        QvGetOpt::freelist(jobs1);
    }
    // No identifier list at all is answered with 0, like a list that holds only the end entry.
    char** steps = nullptr;
    char** jobs = nullptr;
    EXPECT_EQ(CreateSteplistJoblist(&steps, &jobs, nullptr), 0);
}

TEST(ProcIdsTest, MoreThan128JobsGrowTheJobListAlone) {
    static char h[] = "h";
    std::vector<PROC_ID> ids;
    // Clusters start at 1 because a 0 would end the list, so jobs[i] is "h." and i + 1.
    for (int i = 1; i <= 200; i++) ids.push_back({i, -1, h});
    ids.push_back({0, 0, nullptr});
    char** steps = nullptr;
    char** jobs = nullptr;
    int stepCount = -1, jobCount = -1;
    ASSERT_EQ(CreateSteplistJoblist2(&steps, &jobs, ids.data(), &stepCount, &jobCount), 1);
    EXPECT_EQ(jobCount, 200);
    EXPECT_EQ(stepCount, 0);
    for (int i = 0; i < 200; i++) ASSERT_EQ(std::string(jobs[i]), "h." + std::to_string(i + 1));
    EXPECT_EQ(jobs[200], nullptr);
    // With no step among the identifiers the step list is still an array, with the end null in its
    // first slot.
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps[0], nullptr);
    QvGetOpt::freelist(steps);
    QvGetOpt::freelist(jobs);
}

}  // namespace
