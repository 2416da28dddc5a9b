// What a task does to itself between the fork and its program: its own
// process group, the step's limits and nice value, the owner's groups, file
// creation mask and identity (for good), the initial directory and, for the
// master task, the standard files. Every failure ends the child through
// startupFailure, which reports it over the step's child socket.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "config/QvConfig.h"
#include "config/QvStanza.h"
#include "fwork/Machine.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/ProcessLimit.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/ProcessCredentials.h"

namespace {

// Prepares a forked child to become the owner's task. initTask works in a fixed order: limits and
// nice value while still root, then groups and mask, then the owner's identity, and last a pass
// that lowers any limit the identity change raised. initMasterTask builds on it by entering the
// initial directory and opening the standard files. Failures that must stop the task go through
// startupFailure, which ends the process, so the code after such a call can assume success.
const char* childPath() {
    return Starter::theStarter != nullptr ? Starter::theStarter->childUnixPath().c_str() : "";
}

const char* machineName() {
    Machine* local = NetProcess::localMachine();
    return local != nullptr ? local->getName().c_str() : "";
}

void logLimits(const char* here, int resource, const struct rlimit64& limit) {
    dprintfx(D_TREEDUMP, "%s: Process %s (%d) limit returned by getrlimit64 are %lld (soft) and %lld (hard).\n", here,
             ProcessLimit::resourceName(resource), resource, (long long)limit.rlim_cur, (long long)limit.rlim_max);
}

}  // namespace

// Turns a mode string into the bits to be masked, one position per bit from 0400 down. "----W--W-"
// matches at positions 4 and 7, giving 0020 | 0002 = 022. Other characters leave their bit clear,
// and a short string leaves the remaining bits clear.
mode_t JobMgr::umaskOf(const string& text) {
    static const char letters[] = "RWXRWXRWX";
    mode_t mask = 0;
    for (int i = 0; i < 9 && i < text.length(); i++)
        if (text[i] == letters[i]) mask |= (mode_t)(0400 >> i);
    return mask;
}

// Without step variables the mask is 0, which masks nothing.
void JobMgr::setUmask() {
    StepVars* vars = the_step != nullptr ? the_step->stepVars() : nullptr;
    umask(vars != nullptr ? umaskOf(vars->umask()) : 0);
}

void JobMgr::initTask() {
    const char* here = "virtual void JobMgr::initTask()";
    setpgid(0, getpid());
    StepVars* vars = the_step != nullptr ? the_step->stepVars() : nullptr;
    Credential* owner = the_job != nullptr ? the_job->credential() : nullptr;
    if (vars == nullptr || owner == nullptr) {
        // Nothing to run as: never go on as root.
        string message;
        message.sprintf("%s: The step has no owner or variables.\n", comp_name);
        startupFailure(message, childPath());
    }
    // Done before the identity is taken, because raising hard limits and lowering the nice value
    // need root.
    setProcessLimits(*vars);
    // The group list has to be set while the process may still change it, before
    // setProcessCredentials.
    int rc = owner->setGroups();
    if (rc != 0) {
        string message;
        owner->errorMsg(rc, comp_name, message);
        startupFailure(message, childPath());
    }
    setUmask();

    // Records the limits as they stand just before the identity changes, for the comparison at the
    // end.
    struct rlimit64 snapshot[ProcessLimit::COUNT];
    bool complete = true;
    for (int r = 0; r < ProcessLimit::COUNT; r++) {
        if (qv_linux_getrlimit64(r, &snapshot[r]) != 0) {
            dprintfx(D_ALWAYS, "%s: getrlimit64() failed for resource number = %d; errno=%d\n",
                     Starter::step_id.c_str(), r, errno);
            complete = false;
            break;
        }
        logLimits(here, r, snapshot[r]);
    }

    rc = owner->setProcessCredentials(448);
    if (rc != 0) {
        string detail, message;
        owner->errorMsg(rc, comp_name, detail);
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 30, "%s: Unable to set uid for user.\n",
                     comp_name);
        message += detail;
        startupFailure(message, childPath());
    }
    // With an incomplete snapshot, the pass below would compare against entries that were never
    // filled in.
    if (!complete) return;

    const string& directory = vars->initialDir();
    // Checked after the identity change, so the answer reflects the owner's rights and not root's.
    // This only tests the directory; initMasterTask is what enters it.
    if (qv_accessx(directory.c_str(), 5, 0) != 0) {
        int err = errno;
        string message;
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 2,
                     "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name,
                     "initial working", directory.c_str(), machineName(), (int)geteuid(), err, strerror(err));
        startupFailure(message, childPath());
    }
    // Whatever taking the identity changed, no limit ends above the value
    // it had before.
    for (int r = 0; r < ProcessLimit::COUNT; r++) {
        struct rlimit64 now;
        if (qv_linux_getrlimit64(r, &now) != 0) {
            dprintfx(D_ALWAYS, "%s: getrlimit64() failed for resource number = %d; errno=%d\n",
                     Starter::step_id.c_str(), r, errno);
            continue;
        }
        logLimits(here, r, now);
        // Takes the smaller of each pair: with a soft limit of 1024 in the snapshot and 4096 now,
        // 1024 is set again. A limit that is already lower than the snapshot is left alone, and if
        // neither value changes there is no system call.
        struct rlimit64 lowered = now;
        if (snapshot[r].rlim_cur < lowered.rlim_cur) lowered.rlim_cur = snapshot[r].rlim_cur;
        if (snapshot[r].rlim_max < lowered.rlim_max) lowered.rlim_max = snapshot[r].rlim_max;
        if (lowered.rlim_cur == now.rlim_cur && lowered.rlim_max == now.rlim_max) continue;
        dprintfx(D_TREEDUMP, "%s: Setting process %s (%d) limit to %lld (soft) and %lld (hard).\n", here,
                 ProcessLimit::resourceName(r), r, (long long)lowered.rlim_cur, (long long)lowered.rlim_max);
        if (qv_linux_setrlimit64(r, &lowered) != 0)
            dprintfx(D_ALWAYS, "%s: setrlimit64() failed for resource number = %d; errno=%d\n",
                     Starter::step_id.c_str(), r, errno);
    }
}

// Raises the limits to unlimited, lets the credential apply its own, then sets the step's limits
// on top. The order matters, since each later stage overrides the earlier one.
void JobMgr::setProcessLimits(StepVars& vars) {
    int increment = 0;
    QvStanza* job_class = QvConfig::get_stanza(vars.jobClass().c_str(), QV_ClassType);
    if (job_class != nullptr) {
        increment = job_class->integer("NICE");
        // The stanza is released as soon as the one value needed has been copied out of it.
        job_class->rel_ref(__PRETTY_FUNCTION__);
    }
    if (geteuid() != 0 && setreuid(0, 0) != 0) {
        // The raises below then fail and the owner's own limits stand.
    }
    static const int raised[] = {RLIMIT_CPU,     RLIMIT_CORE,   RLIMIT_AS,    RLIMIT_DATA, RLIMIT_FSIZE, RLIMIT_LOCKS,
                                 RLIMIT_MEMLOCK, RLIMIT_NOFILE, RLIMIT_NPROC, RLIMIT_RSS,  RLIMIT_STACK};
    // The results are not checked: a limit that cannot be raised keeps its present value.
    for (int resource : raised) {
        struct rlimit64 unlimited = {RLIM64_INFINITY, RLIM64_INFINITY};
        qv_linux_setrlimit64(resource, &unlimited);
    }
    Credential* owner = the_job->credential();
    int rc = owner->setLimitCredentials();
    // These three results mean that PAM could not be used, which is no reason to stop; the limits
    // raised above remain the starting point. Any other error ends the child.
    if (rc == Credential::PAM_SESSION_OPEN_FAILED || rc == Credential::PAM_OPEN_FAILED ||
        rc == Credential::DLOPEN_PAM_FAILED) {
        dprintfx(D_TREEDUMP, "Unlimited process limits will be used as the default  for the user job step.\n");
    } else if (rc != 0) {
        string detail, message;
        owner->errorMsg(rc, comp_name, detail);
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 15, "%s: Unable to set process limits for user.\n",
                     comp_name);
        message += detail;
        startupFailure(message, childPath());
    }
    // The same number indexes both the process limits and StepVars::limit_t, so the two orders
    // must agree.
    for (int r = 0; r < ProcessLimit::COUNT; r++) setLimit(ProcessLimit(vars.limit((StepVars::limit_t)r)));
    dprintfx(D_FULLDEBUG, "%s: Incrementing nice value by %d\n", Starter::step_id.c_str(), increment);
    // nice can return -1 as a valid new value, for example from 0 with an increment of -1.
    // Clearing errno first is what tells that apart from a failure.
    errno = 0;
    if (nice(increment) == -1 && errno != 0)
        dprintfx(D_ALWAYS, "%s: Unable to nice(%d) : errno=%d\n", Starter::step_id.c_str(), increment, errno);
}

// Returns only if the limit was set; otherwise the child ends with the limit's name and the detail
// in its report.
void JobMgr::setLimit(const ProcessLimit& limit) {
    string detail;
    if (limit.set(Starter::step_id.c_str(), comp_name, detail) == 0) return;
    string message;
    dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 16, "%s: Unable to set %s limit for user.\n", comp_name,
                 limit.name());
    message += detail;
    startupFailure(message, childPath());
}

// Dereferences the step variables without a check, because initTask has already ended the child if
// they are missing.
void JobMgr::initMasterTask() {
    initTask();
    StepVars& vars = *the_step->stepVars();
    const string& directory = vars.initialDir();
    if (chdir(directory.c_str()) != 0) {
        int err = errno;
        string message;
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 2,
                     "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name,
                     "initial working", directory.c_str(), machineName(), (int)geteuid(), err, strerror(err));
        startupFailure(message, childPath());
    }
    if (vars.flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT) {
        // A restart without checkpointing keeps the descriptors it has.
        if (vars.checkpoint() == StepVars::CHECKPOINT_NO) return;
        setenv("CHECKPOINT", "yes", 1);
        // A restarted step appends, so the output written before the checkpoint is kept.
        setStdio(vars, APPEND_FILE);
        return;
    }
    setupIO(vars);
}

void JobMgr::setupIO(StepVars& vars) { setStdio(vars, TRUNC_FILE); }

void JobMgr::setStdio(StepVars& vars, trunc_flag flag) {
    // Every descriptor closes: the log's among them.
    if (Printer::defPrinter() != nullptr) Printer::defPrinter()->disablePrint();
    // Closing everything first means that the opens below get the lowest free numbers, so 0, 1 and
    // 2 normally come out in that order.
    for (int fd = 0; fd < 256; fd++) close(fd);
    int flags = O_WRONLY | O_CREAT;
    if (flag == TRUNC_FILE) flags |= O_TRUNC;
    if (flag == APPEND_FILE) flags |= O_APPEND;
    const string& directory = vars.initialDir();
    openStd(0, directory, vars.input(), O_RDONLY);
    openStd(1, directory, vars.output(), flags);
    // When both names are the same text, descriptor 2 shares the open file of descriptor 1. Two
    // separate opens would each have their own offset and could overwrite each other's output.
    if (strcmp(vars.error().c_str(), vars.output().c_str()) == 0) {
        dup2(1, 2);
        return;
    }
    openStd(2, directory, vars.error(), flags);
}

// Opens a name relative to the given directory unless it starts with "/", and leaves it on exactly
// the descriptor asked for. A file that cannot be opened ends the child.
void JobMgr::openStd(int fd, const string& directory, const string& name, int flags) {
    string path = name;
    if (name.length() == 0 || name[0] != '/') path = directory + "/" + name;
    int opened = open(path.c_str(), flags, 0600);
    if (opened < 0) {
        int err = errno;
        string message;
        dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n",
                     comp_name, path.c_str(), flags, err, strerror(err));
        startupFailure(message, childPath());
    }
    // Covers the case where open returned another number; the spare descriptor is closed so the
    // task does not inherit it.
    if (opened != fd) {
        dup2(opened, fd);
        close(opened);
    }
}
