/*
 * Holds the state a command shares, and two ends that print before exitCommand, which does not
 * return.
 */
#include "CommandGlobals.h"

#include "CommandFrame.h"
#include "CommandMessages.h"

char* MyName = nullptr;
nl_catd catd = (nl_catd)-1;
int _rc = 0;

void set_rc(int rc) { _rc = rc; }

int get_rc() { return _rc; }

void OutOfMemory() {
    printOutOfMemory();
    exitCommand(1);
}

void InternalErrors() {
    dprintfx(USER_MESSAGE, 7, 32, "%1$s: 2512-176 Internal errors detected. Exiting.\n", MyName);
    exitCommand(1);
}
