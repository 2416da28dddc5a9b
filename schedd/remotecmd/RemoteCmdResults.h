// What the daemons on a remote command's way share: the names they stamp
// into its route and the end of a request, which the waiting command
// learns as a result record.
#ifndef QV_SCHEDD_REMOTE_CMD_RESULTS_H
#define QV_SCHEDD_REMOTE_CMD_RESULTS_H

#include "util/String.h"

class RemoteCmdParms;

// The command code of the results that end a request at either daemon
// (the local outbound daemon's own refusals carry -9, the target cluster's
// results RemoteCmd itself).
enum { REMOTE_CMD_FAILED = -9 };

// This daemon's machine name; "" before it knows its machine.
string localMachineName();

// Ends a request: logs "(MUSTER) `function`: `message`" and sends the
// command a final result (origin CMD_FROM_LOCAL_SCHEDD or
// CMD_FROM_REMOTE_SCHEDD, command code, return code, message).
void finishRemoteCmd(const char* function, RemoteCmdParms* route, int origin, int command, int rc,
                     const string& message);

#endif
