// The step's end on this machine, always in this order: the start daemon
// hears that the user's tasks are gone (117), the tasks' resource sets go,
// the user environment epilog runs as the owner, then the administrator's
// epilog, then a checkpoint/restart product step's workload partitions are
// cleaned, and the final status goes before the starter exits 0. Each
// epilog runs only when its phase is due and a program is configured, and
// is waited for before the chain goes on.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "JobMgr.h"
#include "PrivilegedEnvironment.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "end/UserTasksTerminatedOutboundTransaction.h"
#include "environment/Environment.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"

namespace {
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

string setting(const char* name) {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster != nullptr ? cluster->text(name) : string();
}

string forkFailure(const char* comp_name, const char* what, int err) {
    string message;
    dprintfToBuf(message, MESSAGE, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, what, err,
                 strerror(err));
    return message;
}
}  // namespace

void JobMgr::cleanupJob() {
    string id = the_step != nullptr ? the_step->id() : string();
    UserTasksTerminatedOutboundTransaction* told = new UserTasksTerminatedOutboundTransaction(id);
    told->retry_count = 0;
    told->retry_max = 10;
    if (Starter::theStarter != nullptr) Starter::theStarter->enqueueToStartd(told);
    else delete told;
    cleanupTaskProcessAttrs();
    runUeEpilog();
}

void JobMgr::runUeEpilog() {
    const char* step = Starter::step_id.c_str();
    Credential* owner = the_job != nullptr ? the_job->credential() : nullptr;
    string user = owner != nullptr ? owner->userName() : string();
    string path = setting("JOB_USER_EPILOG");
    if (status_mgr->run_ue_epilog == 0) {
        runEpilog();
        return;
    }
    if (path.empty()) {
        dprintfx(D_ALWAYS, "%s User environment epilog not run, no program was specified.\n", step);
        status_mgr->ueEpilogComplete(static_cast<StarterProcess*>(nullptr));
        runEpilog();
        return;
    }
    StarterProcess* epilog = new StarterProcess(StarterProcess::UE_EPILOG, this);
    epilog->program = path;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char** envp = environment->getUeEpilogEnv();
    dprintfx(D_JOB, "%s Using setpenv to start user environment epilog, \"%s\", for user %s.\n", step, path.c_str(),
             user.c_str());
    int rc = epilog->setpenv(nullptr, -1, nullptr, user.c_str(), 9, envp, argv);
    int err = errno;
    delete[] envp;
    if (rc < 0) {
        delete epilog;
        string message = forkFailure(comp_name, "user environment epilog", err);
        status_mgr->ueEpilogComplete(message);
        runEpilog();
        return;
    }
    process_list.insert_first(epilog);
}

void JobMgr::initUeEpilog() {
    setpgid(0, getpid());
    Credential* owner = the_job != nullptr ? the_job->credential() : nullptr;
    if (owner == nullptr || owner->setUserRgidEgid() != 0) {
        dprintfx(D_ALWAYS, "%s: setUserRgidEgid failed - exiting\n", "void JobMgr::initUeEpilog()");
        StarterProcess::childExit(1);
    }
    if (owner->setGroups() != 0) StarterProcess::childExit(1);
    if (owner->setProcessCredentials(256) != 0) StarterProcess::childExit(1);
}

void JobMgr::ueEpilogExit(StarterProcess* process) {
    // At most one epilog runs, the newest at the head: the list's own entry
    // for this one is taken, whichever place it has.
    process_list.delete_elem(process);
    dprintfx(D_JOB, "%s User environment epilog process (%d) exited, process_count=%d.\n", Starter::step_id.c_str(),
             process->startedPid(), process_list.size());
    process->ended(process->waitStatus(), process->usage());
    status_mgr->ueEpilogComplete(process);
    delete process;
    runEpilog();
}

void JobMgr::runEpilog() {
    const char* step = Starter::step_id.c_str();
    string path = setting("JOB_EPILOG");
    cleanupStdErr();
    if (the_job != nullptr && the_job->credential() != nullptr) the_job->credential()->removeCredentials();
    if (status_mgr->run_epilog == 0) {
        stepComplete();
        return;
    }
    if (path.empty()) {
        dprintfx(D_ALWAYS, "%s Epilog not run, no program was specified.\n", step);
        status_mgr->epilogComplete(static_cast<StarterProcess*>(nullptr));
        stepComplete();
        return;
    }
    StarterProcess* epilog = new StarterProcess(StarterProcess::EPILOG, this);
    epilog->program = path;
    int pid = spawnPrivileged(epilog, path.c_str(), environment->getEpilogEnv());
    int err = errno;
    if (pid < 0) {
        delete epilog;
        string message = forkFailure(comp_name, "epilog", err);
        status_mgr->epilogComplete(message);
        stepComplete();
        return;
    }
    process_list.insert_first(epilog);
}

void JobMgr::stepComplete() {
    StepVars* vars = the_step != nullptr ? the_step->stepVars() : nullptr;
    if (vars != nullptr && (vars->flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB)) cleanHven();
    status_mgr->stepComplete();
    if (Starter::theStarter != nullptr) Starter::theStarter->exit(Starter::EXIT_OK);
}
