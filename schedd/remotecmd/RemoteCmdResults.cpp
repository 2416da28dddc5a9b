/*
 * Looks up this daemon's machine name, and ends remote requests by logging the outcome and sending
 * it to the command as final data.
 */
#include "RemoteCmdResults.h"

#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvNetProcess.h"
#include "job/RemoteCmdParms.h"
#include "job/ReturnData.h"
#include "util/Dprintf.h"

string localMachineName() {
    Machine* self = NetProcess::localMachine();
    return self != nullptr ? self->getName() : string();
}

void finishRemoteCmd(const char* function, RemoteCmdParms* route, int origin, int command, int rc,
                     const string& message) {
    // Only the logged copy loses its trailing newlines, since the log format adds one; the message
    // sent keeps them.
    string line = message;
    while (!line.empty() && line[line.length() - 1] == '\n') line = line.substr(0, line.length() - 1);
    dprintfx(D_ALWAYS, "(MUSTER) %s: %s\n", function, line.c_str());
    QvNetProcess::sendCmdReturnData(route, origin, FINAL_DATA, command, rc, message);
}
