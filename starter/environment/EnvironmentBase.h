// EnvironmentBase: the variables a step's programs receive, as lists of
// "NAME=value" entries, one object per step, owned by the step's job
// manager. Lists keep insertion order and never merge: a name may occur
// more than once, also across lists, and a program that looks a name up
// from the front of its environment sees the entry that comes first.
//
// The four lists below are owned here; `step_env` points at the step's own
// environment list (its StepVars'), which the step owns: it is never freed
// here, but entries may be rewritten in place. A null `step_env` counts as
// an empty list everywhere. The starter runs on one thread, so nothing
// here is locked.
//
// The entries most programs need again after a restart are saved in the
// step's status file right after they are appended (PROLOG_ENV for system
// variables and exit codes, ENV for the user environment prolog's
// variables), so that the records lie in the file in the order the
// entries were added.
#ifndef QV_STARTER_ENVIRONMENT_BASE_H
#define QV_STARTER_ENVIRONMENT_BASE_H

#include <initializer_list>

#include "fwork/Vector.h"
#include "util/String.h"

class StatusFile;
class Step;

class EnvironmentBase {
public:
    enum return_code { RC_OK = 0, RC_FAIL = 1 };

    EnvironmentBase();
    // Empties task_env, user_env, epilog_env and prolog_env, in that order;
    // the step's list is left alone.
    ~EnvironmentBase();
    EnvironmentBase(const EnvironmentBase&) = delete;
    EnvironmentBase& operator=(const EnvironmentBase&) = delete;

    // Points step_env at the step's own environment list (null: none).
    void initEnv(Step* step);

    // Appends the step's system variables to prolog_env and saves those
    // the step needs after a restart when `status` is given. Always
    // RC_OK; `message` is left as it is.
    int initPrologEnv(Step* step, StatusFile* status, string& message);

    // The first entry of user_env, else of step_env, that begins with
    // `name` and "=" (letter case counts); null when none does. The entry
    // may be rewritten in place.
    string* findUserVar(const string& name);
    // Appends a copy of `entry` ("NAME=value") to user_env; null is
    // ignored. With a status file the entry is also saved as ENV.
    void addUserVar(const string* entry);
    void addUserVar(const string* entry, StatusFile* status);

    // The environment of the user environment prolog, the tasks and the
    // sshd: task_env, step_env, user_env, prolog_env. An array of pointers
    // into the entries, ended by null, valid while the lists do not
    // change; the caller frees the array (delete[]), not the strings.
    char** getTaskEnv();

    // QUIVR_PROCESSOR_LIST from the job manager's host list (one machine
    // name per task, in task-id order), each name followed by a blank; an
    // empty slot adds nothing. More than MAX_PROCESSOR_HOSTS hosts give no
    // variable at all.
    enum { MAX_PROCESSOR_HOSTS = 128 };
    void initResourceList(Step* step, Vector<char*>& hosts, StatusFile* status);

    Vector<string> prolog_env;  // system variables (and exit codes after a restart)
    Vector<string> epilog_env;  // exit codes of the prologs and the step
    Vector<string> user_env;    // user variables and those set before a program starts
    Vector<string> task_env;    // USER, HOME, PATH and SHELL, first in task environments
    Vector<string>* step_env = nullptr;  // not owned: the step's own list

protected:
    // Appends `entry` to prolog_env, saved as PROLOG_ENV when `status` is
    // given.
    void addSaved(const string& entry, StatusFile* status);
    // NAME=value over the entry findUserVar finds, else appended to
    // user_env; never saved.
    void setNamedVar(const char* name, const string& value);
    // The lists' entries, in the order given, as an environment array.
    typedef const Vector<string>* ListRef;
    static char** assemble(std::initializer_list<ListRef> lists);

private:
    // The thread and affinity rows of the system variables.
    void addThreadEntries(Step* step, StatusFile* status);
};

#endif
