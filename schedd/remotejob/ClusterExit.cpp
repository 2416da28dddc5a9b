/*
 * Checks and runs a configured command as the user named by VarrowUidName and hands back its
 * output and exit code. run looks up that user, builds the argument list and starts the child,
 * then closes its input, reads its output once, logs its errors and waits last. That order keeps
 * the child from blocking on a pipe while the parent waits for it to end.
 */
#include "ClusterExit.h"

#include <unistd.h>

#include <cerrno>

#include "MusterQuivrProcess.h"
#include "config/AdminIdentity.h"
#include "fwork/FileDesc.h"
#include "thread/BlockingScope.h"
#include "thread/Event.h"
#include "util/ArgList.h"
#include "util/ProcessCredentials.h"
#include "util/UserLookup.h"

int ClusterExit::accessible(const string& command) {
    for (int mode : {0, R_OK, X_OK})
        if (qv_accessx(command.c_str(), mode, QV_ACCESS_ALL_MODES) == -1) return -1;
    return 0;
}

int ClusterExit::run(const string& command, const std::vector<string>& args, const char* label,
                     Result& result) {
    int uid = -1, gid = -1;
    // Both ids start at -1 and negative values are refused, so a lookup that fills in nothing
    // cannot pass as uid 0.
    if (qv_getUserID(VarrowUidName.c_str(), uid, gid) != 0 || uid < 0 || gid < 0) {
        errno = EPERM;
        return -1;
    }
    ArgList argv;
    int rc = argv.add(command.c_str());
    for (const string& a : args)
        if (rc == 0) rc = argv.add(a.c_str());
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    MusterQuivrProcess process(uid, gid);
    Event exited;
    FileDesc* fds[3] = {nullptr, nullptr, nullptr};
    if (process.open(&exited, fds, "/bin/sh", argv.argv()) != 0) {
        // Deleting the descriptors may change errno, so the cause left by open is kept across the
        // loop.
        int saved = errno;
        for (FileDesc* fd : fds) delete fd;
        errno = saved;
        return -1;
    }
    delete fds[0];
    fds[0] = nullptr;

    char buffer[OUTPUT_LIMIT + 1] = {};
    ssize_t n;
    {
        BlockingScope blocked;
        do {
            n = fds[1]->read(buffer, OUTPUT_LIMIT);
        } while (n < 0 && errno == EINTR);
    }
    result.read_failed = n < 0;
    result.output = n > 0 ? string(buffer, static_cast<int>(n)) : string();
    // Closed before standard error is drained: an exit that goes on
    // writing ends on a broken pipe rather than waiting on a full one.
    delete fds[1];
    fds[1] = nullptr;

    string errors;
    Process::reportStdErr(fds[2], label, 0, errors);
    delete fds[2];
    fds[2] = nullptr;

    result.status = exited.wait();
    // Exit 200 arrives as status 0xC800: code is 200 and exit_code 200 - 256 = -56. A child killed
    // by signal 9 has a zero high byte, so exit_code is 0 and only status shows the signal.
    int code = (result.status >> 8) & 0xff;
    result.exit_code = code > 128 ? code - 256 : code;
    return 0;
}

string ClusterExit::firstLine(const string& output) {
    int end = output.find('\n');
    return end < 0 ? output : output.substr(0, end);
}
