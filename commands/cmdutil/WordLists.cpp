/*
 * Copies the words at a cursor into a new array, with host names completed on request. The four
 * public forms differ only in completion and in whether they report a count; one loop does the
 * work.
 */
#include "WordLists.h"

#include "CommandMessages.h"
#include "GrowingArray.h"
#include "fwork/HostNameCompletion.h"
#include "util/QvGetOpt.h"
#include "util/String.h"

namespace {

char** collect(char*** cursor, bool complete, int* count) {
    if (count) *count = 0;
    if (!cursor || !*cursor || !**cursor) return nullptr;
    int room = 0;
    char** names = newGrowingArray<char*>(&room);
    if (!names) {
        printOutOfMemory();
        return nullptr;
    }
    int taken = 0;
    while (**cursor && (**cursor)[0] != '-') {
        // Room is made before each store and the slots not yet used are null, so the array is
        // terminated at every step and freelist can release a partial one.
        if (!makeRoom(&names, taken, &room)) {
            QvGetOpt::freelist(names);
            printOutOfMemory();
            return nullptr;
        }
        string name(**cursor);
        if (complete) adjustHostName(name);
        names[taken] = strdup(name.c_str());
        if (!names[taken]) {
            QvGetOpt::freelist(names);
            printOutOfMemory();
            return nullptr;
        }
        taken++;
        (*cursor)++;
    }
    if (count) *count = taken;
    return names;
}

}  // namespace

// Only the value 1 asks for completion; other nonzero values do not.
char** GetHosts(char*** cursor, int complete) { return collect(cursor, complete == 1, nullptr); }

char** GetHosts2(char*** cursor, int* count) { return collect(cursor, true, count); }

char** GetStrings(char*** cursor) { return collect(cursor, false, nullptr); }

char** GetStrings2(char*** cursor, int* count) { return collect(cursor, false, count); }
