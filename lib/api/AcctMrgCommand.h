// The library's side of the accounting merge command: one machine's job or
// reservation history fetched from its job-queue daemon (49) and appended
// to the global history file. The daemon empties its file once it hears a
// non-zero answer, so that answer goes only after the whole file is in the
// global file and on the disk; any failure cuts the global file back to
// what it held before the host and leaves the daemon's file as it was. One
// object per command run, used from the command's one thread.
#ifndef QV_API_ACCT_MRG_COMMAND_H
#define QV_API_ACCT_MRG_COMMAND_H

#include <stdint.h>

#include "api/CommandTarget.h"
#include "util/String.h"

class ApiProcess;

class AcctMrgCommand {
public:
    // Results of sendTransaction (transactionReturnCode).
    enum Result {
        NO_CONNECTION = 0,
        TRANSFERRED = 1,
        NOT_SENT = -1,          // the request went unanswered
        NO_SPACE = -2,          // the file does not fit in the directory
        EMPTY = -3,             // the daemon's file is empty
        NO_FILE = -4,           // the daemon has no such file
        RECEIVE_FAILED = -5,    // the file did not come whole or was not stored
        NOT_ADMINISTRATOR = -6  // the daemon refused the requester
    };

    // Makes the process's API object, reading the configuration; the
    // directory is GLOBAL_HISTORY's.
    AcctMrgCommand(const char* name, bool reservation);

    // 0; -1 no configuration; -2 no QUIVR_ADMIN. Who is an administrator
    // is the daemon's to decide, on the connection's credential.
    int verifyConfig();
    // historyFile: the directory, then "globalhist." (with reservation
    // "reservation_globalhist.") and the local time as YYYYMMDDHHmm.
    void buildFileName();
    // Fetches `host`'s file from its SCHEDD_STREAM_PORT and appends it to
    // historyFile (opened with no symbolic link followed, created with the
    // HISTORY_PERMISSION mode). Sets and returns transactionReturnCode;
    // bytesXfer the bytes of a whole transfer.
    int sendTransaction(CommandTarget daemon, const char* host);

    ApiProcess* theApiProcess;
    string myName;
    string directory;
    string historyFile;
    uint64_t bytesXfer = 0;
    int transactionReturnCode = 0;
    int retry_max = 0;
    bool reservation;
};

#endif
