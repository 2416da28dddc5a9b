/*
 * Turns a level word into a QueryLevel by its place in one table. The command line and the
 * environment share the lookup, and an unknown word leaves the caller's level alone.
 */
#include "QueryLevel.h"

#include <cstdlib>
#include <strings.h>

namespace {

// The order must follow the enum, since the index becomes the level: "MACHINE" at 2 gives
// MACHINE_LEVEL.
const char* const kLevelWords[] = {"CLUSTER", "MACHINE_GROUP", "MACHINE", "ACROSS_SUPER",
                                   "SUPER"};

int levelOf(const char* word, QueryLevel& level) {
    for (int i = 0; i < (int)(sizeof kLevelWords / sizeof kLevelWords[0]); i++) {
        if (strcasecmp(word, kLevelWords[i]) == 0) {
            level = (QueryLevel)i;
            return 0;
        }
    }
    return 1;
}

}  // namespace

int parseQueryLevel(char*** words, QueryLevel& level) {
    if (!words || !*words || !**words) return 1;
    return levelOf(**words, level);
}

void initialQueryLevel(QueryLevel& level) {
    const char* word = getenv("QUIVR_STATUS_LEVEL");
    if (word) levelOf(word, level);
}
