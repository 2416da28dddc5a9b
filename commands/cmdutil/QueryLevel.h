// qvrstatus's query level and its words, from the command line and from
// QUIVR_STATUS_LEVEL.
#ifndef QV_COMMANDS_CMDUTIL_QUERY_LEVEL_H
#define QV_COMMANDS_CMDUTIL_QUERY_LEVEL_H

enum QueryLevel {
    CLUSTER_LEVEL = 0,
    MACHINE_GROUP_LEVEL = 1,
    MACHINE_LEVEL = 2,
    ACROSS_SUPER_LEVEL = 3,
    SUPER_LEVEL = 4,
};

// The first word at the cursor against "CLUSTER", "MACHINE_GROUP",
// "MACHINE", "ACROSS_SUPER" and "SUPER" (any case): 0 with the level set,
// or 1 (level unchanged) when there is no word or it names no level.
int parseQueryLevel(char*** words, QueryLevel& level);
// The level QUIVR_STATUS_LEVEL names, when it is set and names one.
void initialQueryLevel(QueryLevel& level);

#endif
