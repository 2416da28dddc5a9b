// Query level words from the command line and from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "QueryLevel.h"

namespace {

TEST(QueryLevelTest, WordsNameLevelsInAnyCase) {
    struct {
        const char* word;  // null: no first word
        int rc;
        // The level after the call. Where rc is 1 it is the SUPER_LEVEL set before the call, which
        // shows that a refused word changes nothing.
        QueryLevel level;
    } cases[] = {
        {"machine_group", 0, MACHINE_GROUP_LEVEL}, {"machines", 1, SUPER_LEVEL},
        {"Cluster", 0, CLUSTER_LEVEL},             {"MACHINE", 0, MACHINE_LEVEL},
        {"across_super", 0, ACROSS_SUPER_LEVEL},   {"super", 0, SUPER_LEVEL},
        {"", 1, SUPER_LEVEL},                      {nullptr, 1, SUPER_LEVEL},
    };
    for (auto& c : cases) {
        std::string word = c.word ? c.word : "";
        // An empty word and no word are different inputs: "" is compared and matches no level,
        // while a null ends the list at once. Both give 1.
        char* words[] = {c.word ? &word[0] : nullptr, nullptr};
        char** cursor = words;
        QueryLevel level = SUPER_LEVEL;
        EXPECT_EQ(parseQueryLevel(&cursor, level), c.rc) << (c.word ? c.word : "null");
        EXPECT_EQ(level, c.level) << (c.word ? c.word : "null");
    }
    QueryLevel level = MACHINE_LEVEL;
    EXPECT_EQ(parseQueryLevel(nullptr, level), 1);
    EXPECT_EQ(level, MACHINE_LEVEL);
}

TEST(QueryLevelTest, TheEnvironmentSetsALevelOnlyWhenItNamesOne) {
    struct {
        const char* value;  // null: unset
        QueryLevel level;
    } cases[] = {{"machine_group", MACHINE_GROUP_LEVEL}, {"CLUSTER", CLUSTER_LEVEL},
                 {"nonsense", MACHINE_LEVEL}, {nullptr, MACHINE_LEVEL}};
    for (auto& c : cases) {
        if (c.value) {
            setenv("QUIVR_STATUS_LEVEL", c.value, 1);
        } else {
            // The environment outlasts each turn of the loop, so the value of the case before has
            // to be taken out.
            unsetenv("QUIVR_STATUS_LEVEL");
        }
        QueryLevel level = MACHINE_LEVEL;
        initialQueryLevel(level);
        EXPECT_EQ(level, c.level) << (c.value ? c.value : "unset");
    }
    // Later tests in the same process must not find a level left here.
    unsetenv("QUIVR_STATUS_LEVEL");
}

}  // namespace
