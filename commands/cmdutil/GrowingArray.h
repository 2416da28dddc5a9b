// The growth rule of the collectors' arrays: room for 128 entries and the
// terminator at first, 32 more at a time, the new slots cleared, so that an
// array is always terminated.
#ifndef QV_COMMANDS_CMDUTIL_GROWING_ARRAY_H
#define QV_COMMANDS_CMDUTIL_GROWING_ARRAY_H

#include <cstdlib>
#include <cstring>

enum { FIRST_ROOM = 128, ROOM_STEP = 32 };

// A cleared array of FIRST_ROOM + 1 entries (room set), or null.
template <class T>
T* newGrowingArray(int* room) {
    *room = FIRST_ROOM;
    return (T*)calloc(FIRST_ROOM + 1, sizeof(T));
}

// When `count` has reached the room, grows the array to room + ROOM_STEP
// (+ 1) entries; false when that fails (the array is then as it was).
template <class T>
bool makeRoom(T** array, int count, int* room) {
    if (count < *room) return true;
    int bigger = *room + ROOM_STEP;
    T* grown = (T*)realloc(*array, (bigger + 1) * sizeof(T));
    if (!grown) return false;
    memset((void*)(grown + *room), 0, (ROOM_STEP + 1) * sizeof(T));  // the old end too
    *array = grown;
    *room = bigger;
    return true;
}

#endif
