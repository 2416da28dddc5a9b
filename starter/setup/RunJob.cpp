// The ends of the set-up chain: its start (the job environment, the host
// list and the administrator's prolog) and its close (READY to the start
// daemon, then the master task of a batch step).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "StarterStep.h"
#include "environment/Environment.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

namespace {
// Starts a step and later brings it to its running state. runJob refuses privileged owners, loads
// the full job and fills the environment before it launches the prolog. Once set-up is done,
// setupComplete announces it and, for a step that is not interactive, goes on to runMaster. That
// builds one shell command from the staged path, the step's checkpoint settings and the task's
// arguments, and starts it as the owner.
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

// `text` as one shell word: single-quoted, each ' written '\''.
string shellWord(const string& text) {
    string word("'");
    // A quote cannot stand inside single quotes, so each one closes the word, adds an escaped
    // quote and reopens it: a'b becomes 'a'\''b'. Spaces and $ need no escape there.
    for (const char* c = text.c_str(); *c != '\0'; c++) {
        if (*c == '\'') word += "'\\''";
        else word += string(c, 1);
    }
    word += "'";
    return word;
}
}  // namespace

int JobMgr::runJob() {
    status_mgr->stepInitialization();
    Credential* owner = the_job->credential();
    string message;
    // A job without a credential is refused like a privileged one and is shown with uid 0 and gid
    // 0.
    if (owner == nullptr || owner->isPrivileged()) {
        dprintfToBuf(message, MESSAGE, 20, 17, "%s: Cannot run a job for root, uid=%d, gid=%d.\n", comp_name,
                     owner != nullptr ? owner->uid() : 0, owner != nullptr ? owner->gid() : 0);
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    restricted_login(message);
    // Must precede buildHostList, which takes its step from full_job.
    if (getFullJob() == 1) return 1;
    if (environment->initPrologEnv(the_step, status_file, message) == EnvironmentBase::RC_FAIL) {
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    environment->initTaskEnv(the_step);
    // The master starter, and every starter of a step at level 0, gets the
    // step's hosts.
    StarterStep* own = dynamic_cast<StarterStep*>(the_step);
    if (master_task != nullptr || (own != nullptr && own->level() == 0)) {
        buildHostList();
        environment->initResourceList(the_step, host_list, status_file);
    }
    // Only a positive result counts as failure; zero and negative results both return 0.
    return runProlog() > 0 ? 1 : 0;
}

int JobMgr::setupComplete() {
    string message;
    // The base socket is opened before the step is announced as set up, so a failure here can
    // still reject it and later tasks find a listener.
    if (the_job->step_type == Job::INTERACTIVE && Starter::theStarter != nullptr &&
        Starter::theStarter->enableBaseUnixSocket(message) != 0) {
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    status_mgr->setupComplete();
    // An interactive step's tasks come later through the base socket.
    if (the_job->step_type == Job::INTERACTIVE) return 0;
    return runMaster();
}

int JobMgr::runMaster() {
    const char* step = Starter::step_id.c_str();
    StepVars& vars = *the_step->stepVars();
    TaskInstance* instance = master_task != nullptr ? master_task->getFirstTaskInstance() : nullptr;
    TaskVars* task_vars = master_task != nullptr ? master_task->taskVars() : nullptr;
    // Owned by this method until it enters process_list; the failure branch below therefore
    // deletes it.
    TaskProcess* process = new TaskProcess(StarterProcess::MASTER_TASK, this, instance);
    string shell = vars.shell().empty() ? string("/bin/sh") : vars.shell();
    string path = long_name;
    // Nothing was staged: the executable runs from its own directory.
    if (vars.checkpoint() != StepVars::CHECKPOINT_NO && vars.ckptExecuteDirSource() == StepVars::NOT_SET &&
        task_vars != nullptr) {
        char dir[4096];
        const char* made = dirname_qv(task_vars->executable().c_str(), dir, sizeof dir);
        const char* slash = strrchr(task_vars->executable().c_str(), '/');
        path = string(made != nullptr ? made : ".") + "/" + (slash != nullptr ? slash + 1 : task_vars->executable().c_str());
    }
    string task_args = task_vars != nullptr ? task_vars->execArgs() : string();
    // With exec the shell is replaced by the program, so the pid that was started stays the
    // program's own.
    string command("exec ");
    bool zor_step = the_step->parallelMode() == Step::PARALLEL && (vars.flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB);
    if (zor_step && (vars.flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT)) {
        command += " /usr/bin/zorrestart ";
        // A relative checkpoint file is taken under the checkpoint directory: /ck and s1 give
        // /ck/s1. The task's arguments are not passed on a restart.
        if (vars.ckptFile().c_str()[0] != '/') command += vars.ckptDir() + "/";
        command += vars.ckptFile();
    } else if (zor_step) {
        string program = path;
        program.trim();
        command += " /usr/bin/zor ";
        // When the executable is the launcher itself, its arguments follow on the command line.
        // Any other program travels with its arguments through the environment instead.
        if (program == "/usr/bin/zor" || program == "zor") {
            command += task_args;
        } else {
            string exec_string = program + " " + task_args;
            environment->setZrRmExecString(exec_string);
            dprintfx(D_CKPT, "ZR_RM_EXEC_STRING is set to %s.\n", exec_string.c_str());
        }
    } else {
        // The path is one word whatever it holds; the arguments stay the
        // owner's shell text.
        command += shellWord(path) + " " + task_args;
    }
    // This and setZrRmExecString have to come before getTaskEnv, which collects the variables
    // handed to the new process.
    environment->setPwdVar(vars.initialDir());
    char** envp = environment->getTaskEnv();
    Credential* owner = the_job->credential();
    string user = owner != nullptr ? owner->userName() : string();
    dprintfx(D_JOB, "%s Using setpenv to start task, \"%s %s %s\", for user %s.\n", step, shell.c_str(), "-c",
             command.c_str(), user.c_str());
    // The entries point into the local strings shell and command, which must stay unchanged until
    // setpenv returns.
    char* argv[] = {const_cast<char*>(shell.c_str()), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                    nullptr};
    int rc = process->setpenv(nullptr, -1, nullptr, user.c_str(), 9, envp, argv);
    // Kept before delete[] and the calls after it can change errno.
    int err = errno;
    // Frees the pointer array alone, not the strings it points to.
    delete[] envp;
    if (rc < 0) {
        delete process;
        string message;
        dprintfToBuf(message, MESSAGE, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name,
                     "main task", err, strerror(err));
        stepError(message, Status::STATE_REJECTED);
        return 1;
    }
    process_list.insert_first(process);
    // There is no instance when the step has no master task here; the process is then tracked
    // through process_list only.
    if (instance != nullptr) instance->taskProcess(process);
    dprintfx(D_ALWAYS, "%s Main task program started (pid=%d process count=%d).\n", step, process->startedPid(),
             process_list.size());
    status_mgr->masterRunning(instance);
    return 0;
}
