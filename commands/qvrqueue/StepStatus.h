// A step's state as the listings print it, and its identifier text.
#ifndef QV_COMMANDS_QVRQUEUE_STEP_STATUS_H
#define QV_COMMANDS_QVRQUEUE_STEP_STATUS_H

#include "DisplayRecords.h"
#include "util/String.h"

// Display type 1 gives the long text ("User Hold"), any other the short
// code ("H"). *running is set for the pending, starting and running
// states, *idle for the idle and unexpanded ones (held or not); both are 0
// first. The text is in a static buffer the next call overwrites.
char* GetStepStatus(int state, int flags, int type, int* running, int* idle, string psid);

// "host.job.step@schedd" with the host's domain cut; unless -W, shortened
// with a final '-' to fit `length` - 1 characters (host to `hostLength`
// and the tail to `tailLength` when both are long). In a static buffer.
char* CreateIdString(QVQ_STEP* step, int length, int hostLength, int tailLength);

#endif
