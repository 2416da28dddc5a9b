/*
 * Prints the out-of-memory message and returns, so the caller decides what follows.
 */
#include "CommandMessages.h"

#include "CommandGlobals.h"

void printOutOfMemory() {
    dprintfx(USER_MESSAGE, 1, 10, "%1$s: 2512-010 Unable to allocate memory.\n", MyName);
}
