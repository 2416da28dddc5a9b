// The end of a step with a master task: an empty error file is removed,
// as its owner, so that a step that wrote nothing leaves nothing.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"

void JobMgr::cleanupStdErr() {
    StepVars* vars = the_step != nullptr ? the_step->stepVars() : nullptr;
    Credential* owner = the_job != nullptr ? the_job->credential() : nullptr;
    if (master_task == nullptr || vars == nullptr || owner == nullptr) return;
    if (vars->flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT) return;
    const string& name = vars->error();
    if (name == "/dev/null") return;
    string path = name;
    if (name.length() == 0 || name[0] != '/') path = vars->initialDir() + "/" + name;
    const char* step = Starter::step_id.c_str();
    // Every switch, even a failed one, is undone once.
    if (EffectiveIdentity::setEuid(owner->uid()) != 0) {
        EffectiveIdentity::unsetEuid();
        return;
    }
    struct stat st;
    int rc = stat(path.c_str(), &st);
    if (rc != 0) {
        int err = errno;
        dprintfx(D_ALWAYS, "%s cleanupStdErr: cannot stat %s. rc=%d errno=%d [%s]\n", step, path.c_str(), rc, err,
                 strerror(err));
    } else if (st.st_size == 0) {
        rc = unlink(path.c_str());
        int err = errno;
        if (rc == 0)
            dprintfx(D_ALWAYS, "%s cleanupStdErr: removing %s.\n", step, path.c_str());
        else
            dprintfx(D_ALWAYS, "%s cleanupStdErr: Error removing %s. rc=%d errno=%d [%s]\n", step, path.c_str(), rc,
                     err, strerror(err));
    }
    EffectiveIdentity::unsetEuid();
}
