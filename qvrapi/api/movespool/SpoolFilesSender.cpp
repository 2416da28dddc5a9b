// The failed daemon's spool files of a job, sent as the receiving daemon
// reads them (WmDaemon::receiveSubmitExecutables, receiveSubmitUsersJCF):
// the executables "job<key>.ickpt.<n>", one file record each, then a
// record of the job command file flag and, after a 1, "job<key>.jcf".
#include <fcntl.h>

#include "fwork/FileDesc.h"
#include "fwork/NetFile.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "util/Dprintf.h"
#include "util/JobQueue.h"

namespace {

string spoolFile(const string& spool, const Job& job, const char* suffix) {
    string name;
    name.sprintf("%s/job%06d%s", spool.c_str(), JobQueue::storeKey(job), suffix);
    return name;
}

bool sendFile(QvStream& stream, const string& path) {
    FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd == nullptr) {
        dprintfx(D_ALWAYS, "Cannot open spool file %s: errno %d.\n", path.c_str(), errno);
        return false;
    }
    NetFile file(path, fd, stream);
    bool ok = file.send() >= 0;
    delete fd;
    return ok;
}

}  // namespace

int QvNetProcess::sendExecutablesFromSpool(QvStream& stream, Job* job, const string& spool) {
    stream.encode();
    int count = job->executables().size();
    for (int n = 0; n < count; n++) {
        string suffix;
        suffix.sprintf(".ickpt.%d", n);
        if (!sendFile(stream, spoolFile(spool, *job, suffix.c_str()))) return 0;
    }
    return count > 0 ? 1 : 0;
}

int QvNetProcess::sendUsersJCF(QvStream& stream, Job* job, const string& spool) {
    string path = spoolFile(spool, *job, ".jcf");
    int flag = access(path.c_str(), R_OK) == 0 ? 1 : 0;
    stream.encode();
    if (!stream.route(flag) || !stream.endofrecord(TRUE)) return 0;
    return flag == 0 || sendFile(stream, path) ? 1 : 0;
}
