// The library's side of the daemon control command: the configuration read
// with the command's start-up flags, the checks the command makes before it
// acts, and the control order (71) sent to one host's master. One object per
// command run, used from the command's one thread.
#ifndef QV_API_CONTROL_COMMAND_H
#define QV_API_CONTROL_COMMAND_H

#include "api/CommandTarget.h"
#include "util/String.h"

class ApiProcess;
class CtlParms;

class ControlCommand {
public:
    // Makes the process's API object, reading the configuration (with the
    // QvConfig start-up flags the caller set before).
    explicit ControlCommand(const char* program);

    // 0; -1 no configuration; -2 no QUIVR_ADMIN; -3 the invoking user is
    // not on it; -8 MASTER names no file (missingFile() says which).
    int verifyConfig();
    const string& missingFile() const { return missing_file; }

    // Sends `parms` to the master of `host` (its MASTER_STREAM_PORT), one
    // attempt. The name and id of the invoking user go in the parameters
    // for the master's log; the master decides on the connection's
    // credential. Non-zero with transactionReturnCode 0 when the master
    // accepted; 0 otherwise, with transactionReturnCode -3 when it refused
    // the sender and -1 when no answer came.
    int sendTransaction(CtlParms* parms, CommandTarget daemon, const char* host);

    ApiProcess* theApiProcess;
    string masterExecutable;  // MASTER
    int transactionReturnCode = 0;

private:
    string program;
    string missing_file;
};

// The invoking user's name ("" when it has no passwd entry).
string invokingUserName();

#endif
