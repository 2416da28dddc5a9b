/*
 * Turns command-line words into a list of identifiers, and such a list into separate texts for
 * steps and whole jobs. The two public readers share readIds and the two splitters share split. A
 * caller reads first, splits next, and frees the list with FreeProcIds. Lists have no stored
 * length: they end at the first entry with cluster 0, which the cleared slots of the growing
 * arrays provide.
 */
#include "ProcIds.h"

#include <cstdio>
#include <cstring>

#include "CommandGlobals.h"
#include "CommandMessages.h"
#include "GrowingArray.h"
#include "job/ProcId.h"
#include "util/QvGetOpt.h"

namespace {

enum { MAX_HOST = 255 };

void printBadId(const char* word) {
    dprintfx(USER_MESSAGE, 12, 8,
             "%1$s: 2512-232 The format of character string specified \"%2$s\" is not valid "
             "for a Quiverstack job or job step.\n",
             MyName, word);
}

// A null word is the end of the arguments. A leading '-' ends the reading only when atOption is
// set.
bool endsCollecting(const char* word, bool atOption) { return !word || (atOption && word[0] == '-'); }

// The shared reading; `qualified` is GetProcs2's way (cut at '@', stop at an
// option, count).
int readIds(char*** cursor, PROC_ID** list, int* count, bool qualified) {
    if (count) *count = 0;
    *list = nullptr;
    int room = 0;
    PROC_ID* ids = newGrowingArray<PROC_ID>(&room);
    if (!ids) {
        printOutOfMemory();
        return 0;
    }
    int taken = 0;
    while (cursor && *cursor && !endsCollecting(**cursor, qualified)) {
        char* word = **cursor;
        // Copied before the cut at '@', so that the message shows the word as it was typed.
        string given(word);
        if (qualified) {
            char* at = strchr(word, '@');
            // The cut is made in the caller's own argument: "hostA.12@c" stays "hostA.12"
            // afterwards.
            if (at) *at = '\0';
        }
        std::unique_ptr<ProcId> id = ConvertToProcId(string(word));
        // A stored cluster of 0 would end the list early and hide the entries after it, also from
        // FreeProcIds.
        if (!id || id->cluster == 0) {
            printBadId(given.c_str());
            FreeProcIds(ids);
            return 0;
        }
        if (!makeRoom(&ids, taken, &room)) {
            FreeProcIds(ids);
            printOutOfMemory();
            return 0;
        }
        // The host is copied before the cluster is set. If the copy fails, this slot still has
        // cluster 0, and FreeProcIds stops right at it.
        ids[taken].from_host = strdup(id->host.c_str());
        if (!ids[taken].from_host) {
            FreeProcIds(ids);
            printOutOfMemory();
            return 0;
        }
        ids[taken].cluster = id->cluster;
        ids[taken].proc = id->proc;
        taken++;
        (*cursor)++;
    }
    *list = ids;
    if (count) *count = taken;
    return 1;
}

// Appends a heap copy of `text` to a growing text list.
bool append(char*** list, int* count, int* room, const char* text) {
    // On failure the list stays terminated and can still be freed.
    if (!makeRoom(list, *count, room)) return false;
    char* copy = strdup(text);
    if (!copy) return false;
    (*list)[(*count)++] = copy;
    return true;
}

int split(char*** steps, char*** jobs, PROC_ID* ids, int* stepCount, int* jobCount) {
    *steps = *jobs = nullptr;
    if (stepCount) *stepCount = 0;
    if (jobCount) *jobCount = 0;
    // An empty list gives 0 without a message, unlike a lack of memory.
    if (!ids || ids[0].cluster == 0) return 0;
    int stepRoom = 0, jobRoom = 0, nSteps = 0, nJobs = 0;
    char** stepList = newGrowingArray<char*>(&stepRoom);
    char** jobList = newGrowingArray<char*>(&jobRoom);
    bool ok = stepList && jobList;
    for (PROC_ID* id = ids; ok && id->cluster != 0; id++) {
        if (id->cluster < 1 || !id->from_host || strlen(id->from_host) > MAX_HOST) continue;
        // The longest text fits: 255 for the host, two dots, two numbers of up to 10 digits and
        // the terminator make 278 of 287 bytes.
        char text[MAX_HOST + 32];
        // Cluster 12 with proc -1 gives "hostA.12" in the job list, with proc 3 "hostA.12.3" in
        // the step list. A proc below -1 matches neither branch.
        if (id->proc == -1) {
            snprintf(text, sizeof text, "%s.%d", id->from_host, id->cluster);
            ok = append(&jobList, &nJobs, &jobRoom, text);
        } else if (id->proc >= 0) {
            snprintf(text, sizeof text, "%s.%d.%d", id->from_host, id->cluster, id->proc);
            ok = append(&stepList, &nSteps, &stepRoom, text);
        }
    }
    if (!ok) {
        QvGetOpt::freelist(stepList);
        QvGetOpt::freelist(jobList);
        printOutOfMemory();
        return 0;
    }
    *steps = stepList;
    *jobs = jobList;
    if (stepCount) *stepCount = nSteps;
    if (jobCount) *jobCount = nJobs;
    return 1;
}

}  // namespace

int GetProcs(char*** cursor, PROC_ID** list) { return readIds(cursor, list, nullptr, false); }

int GetProcs2(char*** cursor, PROC_ID** list, int* count) {
    return readIds(cursor, list, count, true);
}

int CreateSteplistJoblist(char*** steps, char*** jobs, PROC_ID* ids) {
    return split(steps, jobs, ids, nullptr, nullptr);
}

int CreateSteplistJoblist2(char*** steps, char*** jobs, PROC_ID* ids, int* stepCount,
                           int* jobCount) {
    return split(steps, jobs, ids, stepCount, jobCount);
}

void FreeProcIds(PROC_ID* list) {
    if (!list) return;
    for (PROC_ID* id = list; id->cluster != 0; id++) free(id->from_host);
    free(list);
}
