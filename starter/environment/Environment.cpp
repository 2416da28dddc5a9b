/*
 * Builds the null-ended environment arrays that a step's programs start with, and fills the
 * variable lists behind them. The init, set and exit-status methods put entries into the lists
 * first; a get method then gathers pointers from them, so an array taken before a later change may
 * point at replaced text. Resource-set entries and exit codes are also written to the status file,
 * from which restore refills the lists after a restart. Building the administrator epilog's array
 * also moves the process into the user's working directory.
 */
#include "environment/Environment.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <vector>

#include "environment/NumberedInstances.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "job/CpuUsage.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/StatusFile.h"
#include "util/StoreFiles.h"

void Environment::initTaskEnv(Step*) {
    task_env.insert(string("USER="));
    task_env.insert(string("HOME="));
    task_env.insert(string("PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11"));
    task_env.insert(string("SHELL="));
}

char** Environment::getPrologEnv() { return assemble({&prolog_env}); }

char** Environment::getUeEpilogEnv() { return assemble({&task_env, step_env, &user_env, &prolog_env, &epilog_env}); }

char** Environment::getSSHEnv() { return assemble({step_env, &user_env, &prolog_env}); }

char** Environment::getEpilogEnv() {
    // The step's own list is no part of the administrator epilog's
    // environment.
    std::vector<const string*> users;
    // Entries are tried in list order, so with two usable PWD entries the process ends in the
    // second one's directory and both stay in the result.
    for (int i = 0; i < user_env.size(); i++) {
        const string& entry = user_env[i];
        if (entry.length() >= 4 && strncasecmp(entry.c_str(), "PWD=", 4) == 0) {
            const char* dir = entry.c_str() + 4;
            if (Env::current().files()->chdir(dir) != 0) {
                // errno is copied before the machine lookup and the logging, either of which may
                // overwrite it.
                int err = errno;
                Machine* local = NetProcess::localMachine();
                dprintfx(D_ALWAYS | D_CATALOG, 1, 2, "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n",
                         dprintf_command(), "user's working directory", dir,
                         local != nullptr ? local->getName().c_str() : "", (int)geteuid(), err, strerror(err));
                dprintfx(D_ALWAYS,
                         "The PWD environment variable is omitted from the environment when running the epilog.\n");
                continue;
            }
        }
        users.push_back(&entry);
    }
    // The extra slot holds the ending null; the size uses users rather than user_env because
    // skipped PWD entries take no slot.
    char** env = new char*[task_env.size() + users.size() + prolog_env.size() + epilog_env.size() + 1];
    int at = 0;
    for (int i = 0; i < task_env.size(); i++) env[at++] = const_cast<char*>(task_env[i].c_str());
    for (const string* entry : users) env[at++] = const_cast<char*>(entry->c_str());
    for (int i = 0; i < prolog_env.size(); i++) env[at++] = const_cast<char*>(prolog_env[i].c_str());
    for (int i = 0; i < epilog_env.size(); i++) env[at++] = const_cast<char*>(epilog_env[i].c_str());
    env[at] = nullptr;
    return env;
}

void Environment::setZrRmExecString(const string& value) { setNamedVar("ZR_RM_EXEC_STRING", value); }
void Environment::setPwdVar(const string& dir) { setNamedVar("PWD", dir); }
void Environment::setCkptState(const string& state) { setNamedVar("MP_CHECKPOINT", state); }

void Environment::setCkptFile(Step* step) {
    StepVars* vars = step != nullptr ? step->stepVars() : nullptr;
    if (vars == nullptr) return;
    string path;
    if (vars->ckptFile().c_str()[0] == '/') {
        path = vars->ckptFile();
    } else {
        path = vars->ckptDir();
        path += "/";
        path += vars->ckptFile();
    }
    setNamedVar("QUIVR_CKPT_FILE", path);
}

void Environment::changeCkptFile(Step* step) {
    StepVars* vars = step != nullptr ? step->stepVars() : nullptr;
    if (vars != nullptr) setNamedVar("MP_CKPTDIR", vars->ckptDir());
}

void Environment::addExitStatus(const char* name, int status, StatusFile* file) {
    string entry(name);
    entry += "=";
    // The number is appended in decimal and undecoded: an exit code of 1 arrives as 256 and gives
    // QUIVR_USER_PROLOG_EXIT_CODE=256.
    entry += status;
    epilog_env.insert(entry);
    if (file != nullptr) file->save(StatusFile::PROLOG_ENV, &entry);
}

void Environment::setPrologExitStatus(int status, StatusFile* file) {
    addExitStatus("QUIVR_PROLOG_EXIT_CODE", status, file);
}
void Environment::setUePrologExitStatus(int status, StatusFile* file) {
    addExitStatus("QUIVR_USER_PROLOG_EXIT_CODE", status, file);
}
void Environment::setMasterExitStatus(int status, StatusFile* file) {
    addExitStatus("QUIVR_JOB_STEP_EXIT_CODE", status, file);
}

int Environment::initRSetEnv(Step* step, StatusFile* status, string&) {
    // Steps of another kind, or none at all, add no entries, and that still counts as success.
    if (step == nullptr || step->parallelMode() != Step::PARALLEL) return 0;
    forEachNumberedInstance(*step, [&](int k, TaskInstance& ti) {
        if (!ti.rsetName().empty()) {
            string entry("RM_RSETTASK");
            entry += k;
            entry += "=";
            entry += ti.rsetName();
            addSaved(entry, status);
        }
        CpuUsage* usage = ti.cpuUsage();
        // This leaves the callback for one instance; numbering goes on, so an instance without
        // processors produces a gap rather than shifting later numbers.
        if (usage == nullptr || usage->cpuBArray().isEmpty()) return;
        const BitVector& cpus = usage->cpuBArray();
        string entry("RM_CPUTASK");
        entry += k;
        entry += "=";
        bool first = true;
        for (int bit = 0; bit < cpus.size(); bit++) {
            // Bits 2, 3 and 8 of instance 3 give RM_CPUTASK3=2,3,8; first keeps a comma from
            // leading the list.
            if (!cpus.test(bit)) continue;
            if (!first) entry += ",";
            entry += bit;
            first = false;
        }
        addSaved(entry, status);
    });
    return 0;
}

int Environment::restore(StatusFile* file) {
    if (file == nullptr) return 1;
    int rc = file->restore(StatusFile::ENV, &user_env);
    if (rc == StatusFile::STATUS_FILE_EOF) return 1;
    if (rc != StatusFile::STATUS_FILE_OK) {
        dprintfx(D_ALWAYS, "Environment restore failed, return = %d\n", rc);
        return 1;
    }
    // Exit codes were saved under the same kind as system variables, so they return in prolog_env
    // while epilog_env stays empty; the epilogs still get them, since their arrays include
    // prolog_env.
    rc = file->restore(StatusFile::PROLOG_ENV, &prolog_env);
    if (rc == StatusFile::STATUS_FILE_OK) return 0;
    if (rc != StatusFile::STATUS_FILE_EOF) dprintfx(D_ALWAYS, "Prolog environment restore failed, return = %d\n", rc);
    return 1;
}
