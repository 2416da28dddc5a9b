// The job-state log: a job whose environment starts with
// GLOBUS_NOTIFY_USER=YES names, in its second entry, a file that gets one
// line at each state change of its steps. The path is the job's choice, so
// the file is opened with the owner's rights and must be a regular file;
// the open never waits (the step lock is held).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/UserLookup.h"

namespace {

// The file of the step's job-state log, opened for appending as `owner`:
// -1 when the owner is unknown, the open fails or the path is no regular
// file.
int openAsOwner(const string& owner, const string& path) {
    int uid = -1, gid = -1;
    if (owner.empty() || qv_getUserID(owner.c_str(), uid, gid) != 0) return -1;
    int fd = -1;
    if (EffectiveIdentity::setEuid(uid) == 0)
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    EffectiveIdentity::unsetEuid();
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int WmDaemon::globusState(Step::state_code state) {
    switch (state) {
    case Step::STATE_IDLE:
    case Step::STATE_PENDING:
    case Step::STATE_REJECT_PENDING:
    case Step::STATE_VACATE_PENDING:
    case Step::STATE_REJECTED:
    case Step::STATE_VACATED:
    case Step::STATE_HOLD:
    case Step::STATE_DEFERRED:
    case Step::STATE_NOTQUEUED:
        return 1;
    case Step::STATE_STARTING:
    case Step::STATE_RUNNING:
    case Step::STATE_COMPLETE_PENDING:
    case Step::STATE_PREEMPT_PENDING:
        return 2;
    case Step::STATE_COMPLETED:
        return 8;
    case Step::STATE_PREEMPTED:
    case Step::STATE_RESUME_PENDING:
        return 16;
    default:
        return 4;
    }
}

void WmDaemon::writeGlobusLogFile(ScheddStep* ss, Step::state_code state) {
    WmStep* step = ss->step;
    Vector<string>& env = step->stepVars()->environment();
    if (env.size() < 2 || env[0] != "GLOBUS_NOTIFY_USER=YES") return;
    int eq = env[1].find('=');
    if (eq < 0) return;
    string path = env[1].substr(eq + 1);
    Job* job = step->job();
    string owner = job != nullptr && job->credential() != nullptr ? job->credential()->userName()
                                                                  : string("");
    int fd = openAsOwner(owner, path);
    if (fd < 0) {
        dprintfx(D_ALWAYS, "Cannot open globus Quiverstack log file for %s.\n", ss->ssid.c_str());
        return;
    }
    string line;
    line.sprintf("001;%d;%s;%d;%d\n", (int)time(nullptr), ss->ssid.c_str(), globusState(state),
                 (step->returnCode() >> 8) & 0xff);
    if (write(fd, line.c_str(), line.length()) != line.length())
        dprintfx(D_ALWAYS, "Cannot write globus Quiverstack log file for %s: errno %d.\n",
                 ss->ssid.c_str(), errno);
    close(fd);
}
