// The step's transaction sockets in the communication directory: the
// step-id socket its programs (the run proxy among them) reach the starter
// on, and a supercomputer step's second, process-named one.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Starter.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"

namespace {

void cannotListen(string& msg, const string& path, int err) {
    dprintfToBuf(msg, D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 22,
                 "%s: Cannot establish unix domain listen socket for path, %s. errno=%d [%s]\n",
                 dprintf_command(), path.c_str(), err, strerror(err));
}

// Listens on `path` for the loop's transactions, the socket file given to
// `uid`/`gid`: giving a file away takes root, so the effective id is raised
// for the open only. 0, or -1 with errno.
int listenAsOwner(NetProcess& process, UnixListenInfo& info, const string& path, int uid, int gid) {
    info.setOwner((uid_t)uid, (gid_t)gid);
    info.setPath(path.c_str());
    EffectiveIdentity::setEuid(0);
    int rc = process.enableUnixConnection(info);
    int err = errno;
    EffectiveIdentity::unsetEuid();
    errno = err;
    return rc;
}

}  // namespace

int Starter::childListenSocket(Step* step, string& msg) {
    Job* owner_job = step != nullptr ? step->job() : nullptr;
    Credential* credential = owner_job != nullptr ? owner_job->credential() : nullptr;
    string dir = configuredCommDirectory();
    string path = dir + "/." + step_id_arg + "_child_sun";
    // A socket given to no one would stay the administrator's, and the
    // step's programs could not reach it.
    if (credential == nullptr || credential->uid() < 0 || credential->gid() < 0) {
        cannotListen(msg, path, EINVAL);
        return 1;
    }
    int uid = credential->uid(), gid = credential->gid();
    int rc = 0;
    if (listenAsOwner(*this, listen_info, path, uid, gid) == 0) {
        child_unix_path = listen_info.path();
    } else {
        cannotListen(msg, path, errno);
        // The step-id socket carries the tasks' start-up failure reports and
        // the run proxy: a supercomputer step fails without it too.
        rc = 1;
    }
    if (step->parallelMode() != Step::HALVEX) return rc;

    string hx_path = dir + "/." + string((long long)getpid()) + "_child_sun";
    if (listenAsOwner(*this, listen_hx_info, hx_path, uid, gid) != 0) {
        cannotListen(msg, hx_path, errno);
        return 1;
    }
    EffectiveIdentity::setEuid(uid);
    int changed = chmod(hx_path.c_str(), 0777);
    int err = errno;
    EffectiveIdentity::unsetEuid();
    if (changed != 0) {
        dprintfx(D_CATALOG | D_ALWAYS, 29, 113, "%1$s: 2539-483 Cannot perform chmod on input socket %2$s. errno = %3$d\n",
                 dprintf_command(), hx_path.c_str(), err);
        listen_hx_info.close();
        return 1;
    }
    return rc;
}

int Starter::enableMasterListenSocket(InetListenInfo* info) {
    if (info == nullptr) return -1;
    if (enableStreamConnection(info) != 0) return -1;
    return info->port();
}
