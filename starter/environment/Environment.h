// Environment: the step's variables combined into the environment of each
// kind of program the starter runs, the variables added once the system
// variables are in (task defaults, named variables set before a program
// starts, exit codes for the epilogs, resource sets) and their rebuilding
// from the status file by a recovering starter. Adds no data to
// EnvironmentBase.
//
// Each get...Env answers an array of pointers into the lists' entries,
// ended by null: nothing is copied, so it is valid while the lists do not
// change; the caller frees the array (delete[]) once the program started.
//
//   getPrologEnv    administrator prolog     prolog_env
//   getTaskEnv      tasks, sshd, user        task_env, step_env, user_env,
//                   environment prolog       prolog_env
//   getEpilogEnv    administrator epilog     task_env, user_env (PWD only
//                                            when it can be entered),
//                                            prolog_env, epilog_env
//   getUeEpilogEnv  user environment epilog  task_env, step_env, user_env,
//                                            prolog_env, epilog_env
//   getSSHEnv       user environment query   step_env, user_env, prolog_env
//
// The administrator's programs run as another user than the step's owner:
// whoever starts them passes the array through the privileged filter of
// the child layer, which drops the names that would run the owner's code.
#ifndef QV_STARTER_ENVIRONMENT_H
#define QV_STARTER_ENVIRONMENT_H

#include "environment/EnvironmentBase.h"

class Environment : public EnvironmentBase {
public:
    Environment() {}

    // USER=, HOME=, the default PATH and SHELL= (empty values, which the
    // user program start fills from the owner's account).
    void initTaskEnv(Step* step);

    char** getPrologEnv();
    // Makes a PWD entry of user_env (the name in any letter case) the
    // starter's working directory, and leaves out one that cannot be
    // entered, with two log lines. The starter stays in the last directory
    // entered.
    char** getEpilogEnv();
    char** getUeEpilogEnv();
    char** getSSHEnv();

    // Each sets NAME=value over the entry findUserVar(NAME) finds (in
    // user_env, or in the step's own list when only that has one), else
    // appends it to user_env. Never saved.
    void setZrRmExecString(const string& value);  // ZR_RM_EXEC_STRING
    void setPwdVar(const string& dir);            // PWD
    void setCkptState(const string& state);       // MP_CHECKPOINT
    void setCkptFile(Step* step);                 // QUIVR_CKPT_FILE
    void changeCkptFile(Step* step);              // MP_CKPTDIR

    // NAME=status appended to epilog_env and saved as PROLOG_ENV in `file`;
    // `status` is the child's full wait status.
    void setPrologExitStatus(int status, StatusFile* file);    // QUIVR_PROLOG_EXIT_CODE
    void setUePrologExitStatus(int status, StatusFile* file);  // QUIVR_USER_PROLOG_EXIT_CODE
    void setMasterExitStatus(int status, StatusFile* file);    // QUIVR_JOB_STEP_EXIT_CODE

    // RM_RSETTASK<k> and RM_CPUTASK<k> for the numbered instances of a
    // PARALLEL step, saved in `status`. Always 0; `message` is left alone.
    int initRSetEnv(Step* step, StatusFile* status, string& message);

    // user_env from the file's ENV records, then prolog_env from its
    // PROLOG_ENV records, in saved order. 0 when both were read; 1 when
    // the file holds nothing (no message) or a record is damaged (logged;
    // what was read stays).
    int restore(StatusFile* file);

private:
    void addExitStatus(const char* name, int status, StatusFile* file);
};

#endif
