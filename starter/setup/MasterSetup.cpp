// The staging of the master task's executable into the step's run
// directory, as the owner. The execute directory is writable by every job
// owner and step ids are predictable, so a run directory that is already
// there is used only when it is the owner's own, private directory. A
// checkpointable step may find its executable staged by an earlier run: it
// is fetched again beside it and must be the same.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "fetch/GetExecutableOutboundTransaction.h"
#include "fwork/NetProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/FileCompare.h"

namespace {
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

const char* localName() {
    Machine* local = NetProcess::localMachine();
    return local != nullptr ? local->getName().c_str() : "";
}

// The owner's effective id for the staging only: the starter is the
// administrator again whichever way masterSetup returns, and before a
// failure ends the step (its end chain, the status file's removal among
// it, may run at once).
struct OwnerEuid {
    ~OwnerEuid() { release(); }
    void release() {
        if (taken) EffectiveIdentity::unsetEuid();
        taken = false;
    }
    bool taken = false;
};

string baseName(const string& path) {
    const char* text = path.c_str();
    const char* slash = strrchr(text, '/');
    return string(slash != nullptr ? slash + 1 : text);
}
}  // namespace

int JobMgr::masterSetup(QvMachine* schedd) {
    const char* step = Starter::step_id.c_str();
    Credential* owner = the_job->credential();
    StepVars& vars = *the_step->stepVars();
    string message, detail;
    OwnerEuid as_owner;
    int rc = owner != nullptr ? owner->setUserEuid() : Credential::IDENTITY_NO_USER;
    if (rc != 0) {
        if (owner != nullptr) owner->errorMsg(rc, comp_name, detail);
        dprintfToBuf(message, MESSAGE, 20, 46, "%s: Unable to set uid for user on %s.\n", comp_name, localName());
        message += detail;
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    as_owner.taken = true;
    bool checkpointable = vars.checkpoint() != StepVars::CHECKPOINT_NO;
    auto rejected = [&]() {
        as_owner.release();
        stepError(message, Status::STATE_REJECTED);
        return 1;
    };
    if (checkpointable && !(vars.flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT) &&
        makeCkptSubdir(vars, message) != 0)
        return rejected();
    // The run directory: the configured execute folder, a folder of the
    // configured checkpoint execute folder, or the job's own folder.
    bool create = true;
    QvCluster* cluster = QvConfig::this_cluster;
    if (!checkpointable) {
        run_dir = cluster != nullptr ? cluster->get_execute_directory() : string();
    } else if (vars.ckptExecuteDirSource() == StepVars::FROM_CONFIG) {
        run_dir = vars.ckptExecuteDir();
    } else if (vars.ckptExecuteDirSource() == StepVars::FROM_JOB) {
        run_dir = vars.ckptExecuteDir();
        create = false;
    } else {
        return 0;  // nothing staged: the executable runs where it is
    }
    if (create) {
        run_dir += "/";
        run_dir += the_step->id();
        dprintfx(D_ALWAYS, "%s run_dir = %s\n", step, run_dir.c_str());
    }
    TaskVars* task_vars = master_task != nullptr ? master_task->taskVars() : nullptr;
    long_name = run_dir + "/" + baseName(task_vars != nullptr ? task_vars->executable() : string());
    string staged = long_name;

    auto fail = [&](int set, int number, const char* format, const char* what, int err) {
        dprintfToBuf(message, MESSAGE, set, number, format, comp_name, what, run_dir.c_str(), localName(),
                     (int)geteuid(), err, strerror(err));
        return rejected();
    };
    auto alreadyStaged = [&]() {
        dprintfToBuf(message, MESSAGE, 20, 54,
                     "%1$s: 2512-939 The staged executable %2$s already exists on %3$s for the checkpointable "
                     "job step %4$s.\n",
                     comp_name, staged.c_str(), localName(), step);
        return rejected();
    };
    const char* create_format = "%s: Cannot create the %s directory, %s, on %s. uid=%d errno=%d [%s]\n";
    bool compare = false;
    struct stat st;
    if (lstat(run_dir.c_str(), &st) == 0) {
        // A folder this starter makes is shared ground once it exists: it is
        // used only as the owner's own, private directory. The job's own
        // folder is the owner's choice.
        bool own = S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        if (create && !own) return fail(1, 4, create_format, "run", EEXIST);
        dprintfx(D_ALWAYS, "%s The execute directory %s\n\talready exists from a previous run.\n", step,
                 run_dir.c_str());
        dprintfx(D_ALWAYS, "\tReusing the directory\n");
        if (lstat(long_name.c_str(), &st) == 0) {
            // A checkpointable step's own earlier copy is fetched again beside
            // it and must match.
            if (!checkpointable || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) return alreadyStaged();
            long_name += ".tmp";
            compare = true;
        }
    } else if (create && mkdir(run_dir.c_str(), 0700) != 0) {
        return fail(1, 4, create_format, "run", errno);
    }
    if (chdir(run_dir.c_str()) != 0)
        return fail(1, 2, "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", "run", errno);
    Starter* starter = Starter::theStarter;
    if (starter != nullptr) starter->cmdStatus(Starter::RC_OK);
    string fetch_message;
    bool queued = schedd != nullptr &&
                  schedd->queueSchedd(new GetExecutableOutboundTransaction(this, the_step, run_dir, long_name,
                                                                           &fetch_message)) == 1;
    if (!queued || (starter != nullptr && starter->cmdStatus() == Starter::RC_FAIL)) {
        message = fetch_message;
        if (message.empty())
            dprintfToBuf(message, MESSAGE, 20, 23, "%s: Cannot receive executable from Schedd\n", comp_name);
        if (compare) unlink(long_name.c_str());
        return rejected();
    }
    if (!compare) return 0;
    int same = file_compare(long_name.c_str(), staged.c_str(), 1);
    unlink(long_name.c_str());
    long_name = staged;
    return same == 0 ? 0 : alreadyStaged();
}

int JobMgr::makeCkptSubdir(StepVars& vars, string& message) {
    string path = vars.ckptFile().c_str()[0] == '/' ? vars.ckptFile() : vars.ckptDir() + "/" + vars.ckptFile();
    if (mkdir(path.c_str(), 0755) == 0) return 0;
    int err = errno;
    struct stat st;
    if (err == EEXIST) {
        if (stat(path.c_str(), &st) != 0) {
            dprintfToBuf(message, MESSAGE, 1, 23, "%1$s: 2512-030 Cannot stat file %2$s.\n", comp_name, path.c_str());
            return 1;
        }
        if (S_ISDIR(st.st_mode)) return 0;
    }
    dprintfToBuf(message, MESSAGE, 1, 4, "%s: Cannot create the %s directory, %s, on %s. uid=%d errno=%d [%s]\n",
                 comp_name, "ckpt_subdir", path.c_str(), localName(), (int)geteuid(), err, strerror(err));
    return 1;
}
