// The two programs the administrator runs before a step's tasks: the
// administrator's prolog (as the administrator, no input or output) and the
// user environment prolog (as the owner, its output read back through a
// pipe for "env" lines).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "JobMgr.h"
#include "PrivilegedEnvironment.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "environment/Environment.h"
#include "fwork/FileDesc.h"
#include "fwork/NetProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "prolog/PrologProcess.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"

namespace {
// Calls with D_CATALOG pass two numbers ahead of the format; a call without that flag passes the
// format directly.
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

// Without a cluster the answer is empty, which the callers treat as no program specified.
string setting(const char* name) {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster != nullptr ? cluster->text(name) : string();
}

const char* localName() {
    Machine* local = NetProcess::localMachine();
    return local != nullptr ? local->getName().c_str() : "";
}
}  // namespace

string JobMgr::unauthorizedMessage(Credential& owner, int rc, const string& reason) {
    string message, detail;
    owner.errorMsg(rc, comp_name, detail);
    dprintfToBuf(message, MESSAGE, 20, 52, "%1$s: 2512-938 User credentials are not authorized.\n", comp_name);
    message += detail;
    if (!reason.empty()) message += reason;
    return message;
}

string JobMgr::unsetCredentialMessage(Credential& owner, int rc) {
    string message, detail;
    owner.errorMsg(rc, comp_name, detail);
    if (rc == 14) dprintfToBuf(message, D_NOHEADER | D_ALWAYS, "%s: DCE credentials were not set.\n", comp_name);
    else dprintfToBuf(message, MESSAGE, 20, 19, "%s: Cannot set user credentials.\n", comp_name);
    message += detail;
    return message;
}

// A credential problem the owner is told of in the step's status.
void JobMgr::recordCredentialError(const string& message) {
    // The flag is set even when there is no status record to carry the message.
    status_mgr->credential_error = 1;
    if (status_mgr->statusRec() != nullptr) status_mgr->statusRec()->setMessage(message, Status::MSG_ERROR);
}

// Returning 0 after a start means only that the prolog is running; its outcome is handled later in
// prologExit. With no program configured, the set-up goes on within this call and its failure
// comes back as 1.
int JobMgr::runProlog() {
    const char* step = Starter::step_id.c_str();
    status_mgr->prologProcessingStarted();
    string path = setting("JOB_PROLOG");
    if (path.empty()) {
        dprintfx(D_ALWAYS, "%s Prolog not run, no program was specified.\n", step);
        return continueSetup() != 0 ? 1 : 0;
    }
    StarterProcess* prolog = new StarterProcess(StarterProcess::PROLOG, this);
    prolog->program = path;
    dprintfx(D_JOB, "%s Using execle to start prolog, \"%s\".\n", step, path.c_str());
    int pid = spawnPrivileged(prolog, path.c_str(), environment->getPrologEnv());
    // errno is saved at once, since the delete and the formatting below may change it.
    int err = errno;
    if (pid < 0) {
        // The process is not in process_list yet, so deleting it here leaves no stale entry
        // behind.
        delete prolog;
        string message;
        dprintfToBuf(message, MESSAGE, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name,
                     "prolog", err, strerror(err));
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    process_list.insert_first(prolog);
    dprintfx(D_ALWAYS, "%s Prolog program, %s, started (pid=%d process count=%d).\n", step, path.c_str(), pid,
             process_list.size());
    return 0;
}

// Takes over a finished administrator's prolog: the process leaves the list, its status and usage
// are recorded, and the verdict of prologComplete picks the next step. The object is deleted here,
// so the caller must not use it afterwards.
int JobMgr::prologExit(StarterProcess* process) {
    exit_timer.cancel();
    process_list.delete_elem(process);
    dprintfx(D_JOB, "%s Prolog process (%d) exited, process_count=%d.\n", Starter::step_id.c_str(),
             process->startedPid(), process_list.size());
    process->ended(process->waitStatus(), process->usage());
    int ok = status_mgr->prologComplete(process, environment);
    delete process;
    // Only 1 lets the set-up go on. A script that exits with 1, for example, leads to runEpilog
    // instead, and this method then returns 0.
    if (ok == 1) return continueSetup();
    runEpilog();
    return 0;
}

// Checks and sets the owner's credentials first, then decides whether there is a prolog to run. A
// result of 0 means that it was started, or that the set-up went on without it; in the first case
// uePrologExit carries on later.
int JobMgr::runUeProlog() {
    const char* step = Starter::step_id.c_str();
    Credential* owner = the_job->credential();
    string user = owner != nullptr ? owner->userName() : string();
    string path = setting("JOB_USER_PROLOG");
    string message, detail;
    if (owner == nullptr) return 1;
    // The checks take the owner's identity only for themselves: the starter
    // goes on as the administrator.
    int rc = owner->setUserEuid();
    if (rc != 0) {
        owner->errorMsg(rc, comp_name, detail);
        dprintfToBuf(message, MESSAGE, 20, 46, "%s: Unable to set uid for user on %s.\n", comp_name, localName());
        message += detail;
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    string reason;
    rc = owner->authorized(reason);
    if (rc != 0) {
        // The identity is given back before the refusal is recorded and reported, so that work is
        // not done as the owner.
        EffectiveIdentity::unsetEuid();
        message = unauthorizedMessage(*owner, rc, reason);
        recordCredentialError(message);
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    rc = owner->setCredentials();
    // This comes before rc is looked at, so success and failure both leave the owner's identity.
    EffectiveIdentity::unsetEuid();
    // Unlike a refused authorization, this failure does not reject the step: it is recorded in the
    // status and logged, and the method goes on.
    if (rc != 0) {
        message = unsetCredentialMessage(*owner, rc);
        recordCredentialError(message);
    } else {
        owner->mailMsg(comp_name, message);
    }
    // The text is passed as an argument, so a percent sign in it is not taken for a format.
    if (!message.empty()) dprintfx(D_ALWAYS, "%s", message.c_str());

    // This test comes after the credential work, so the owner's credentials are set even for a
    // step that runs no user prolog.
    if ((the_step->flags() & Step::FLAG_JOB_USER_EXITS_OK) == 0) {
        dprintfx(D_ALWAYS, "%s User environment prolog not run as not configured on schedd\n", step);
        return prologsComplete() == 1 ? 1 : 0;
    }
    status_mgr->uePrologProcessingStarted();
    if (path.empty()) {
        dprintfx(D_ALWAYS, "%s User environment prolog not run, no program was specified.\n", step);
        return prologsComplete() == 1 ? 1 : 0;
    }
    // uePrologExit leaves the finished object in ue_prolog, so an earlier one is released here.
    // The failure paths below reset the pointer after deleting, otherwise a later call would
    // delete the same object twice.
    delete ue_prolog;
    ue_prolog = new PrologProcess(this, environment, status_file);
    ue_prolog->program = path;
    FileDesc* null_in = FileDesc::open("/dev/null", O_RDONLY);
    if (null_in == nullptr) {
        int err = errno;
        delete ue_prolog;
        ue_prolog = nullptr;
        dprintfToBuf(message, MESSAGE, 1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", comp_name,
                     "/dev/null", 0, err, strerror(err));
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    if (ue_prolog->initPipe() < 0) {
        int err = errno;
        delete null_in;
        delete ue_prolog;
        ue_prolog = nullptr;
        dprintfToBuf(message, MESSAGE, 1, 5, "%s: Cannot create pipe for %s. errno=%d [%s]\n", comp_name,
                     "user environment prolog", err, strerror(err));
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    FileDesc* out = ue_prolog->processPipe(1);
    // Standard output and standard error share the write end, so an "env" line counts on either
    // one.
    FileDesc* fds[3] = {null_in, out, out};
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char** envp = environment->getTaskEnv();
    dprintfx(D_JOB, "%s Using setpenv to start user environment prolog, \"%s\", for user %s.\n", step, path.c_str(),
             user.c_str());
    rc = ue_prolog->setpenv(nullptr, 3, fds, user.c_str(), 9, envp, argv);
    // Saved before the clean-up, which may change errno before the message below uses it.
    int err = errno;
    // Only the array is released here, not the strings it points to.
    delete[] envp;
    delete null_in;
    if (rc < 0) {
        delete ue_prolog;
        ue_prolog = nullptr;
        dprintfToBuf(message, MESSAGE, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name,
                     "user environment prolog", err, strerror(err));
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    process_list.insert_first(ue_prolog);
    // Only the prolog (and what it starts) may hold the write end, so the
    // pipe ends when they are done.
    ue_prolog->closePipe(1);
    dprintfx(D_ALWAYS, "%s User environment prolog program, %s, started (pid=%d process count=%d).\n", step,
             path.c_str(), ue_prolog->startedPid(), process_list.size());
    return 0;
}

// Prepares the child before the prolog runs: its own process group, then the owner's group ids,
// supplementary groups and process credentials. A failed identity step ends the child, so the
// prolog does not start with a partly changed identity.
void JobMgr::initUeProlog() {
    setpgid(0, getpid());
    Credential* owner = the_job != nullptr ? the_job->credential() : nullptr;
    if (owner == nullptr || owner->setUserRgidEgid() != 0) {
        dprintfx(D_ALWAYS, "%s: setUserRgidEgid failed - exiting\n", "void JobMgr::initUeProlog()");
        // childExit must not return: owner may be null here, and the lines below use it.
        StarterProcess::childExit(1);
    }
    if (owner->setGroups() != 0) StarterProcess::childExit(1);
    if (owner->setProcessCredentials(256) != 0) StarterProcess::childExit(1);
}

// Reached once the process has exited and its pipe has ended, so the complete lines it printed are
// already in the environment when the set-up goes on.
int JobMgr::uePrologExit(StarterProcess* process) {
    exit_timer.cancel();
    // The object stays in ue_prolog.
    process_list.delete_elem(process);
    dprintfx(D_JOB, "%s User environment prolog process (%d) exited, process_count=%d.\n", Starter::step_id.c_str(),
             process->startedPid(), process_list.size());
    process->ended(process->waitStatus(), process->usage());
    // Zero means failure: after an exit with 3 the step is cleaned up and prologsComplete is not
    // called. The 0 returned then says that the failure has been dealt with, not that the prolog
    // succeeded.
    if (status_mgr->uePrologComplete(process, environment) == 0) {
        cleanupJob();
        return 0;
    }
    return prologsComplete() == 1 ? 1 : 0;
}
