/*
 * Keeps a step's NAME=value entries in separate lists and joins chosen lists into the array a
 * program is started with. Lookup and overwriting go through findUserVar, which reaches the step's
 * own list as well, so initEnv has to run before that list's variables can be found or passed on.
 * Appending to memory comes first and saving to the status file second, and a null status file
 * just skips the saving.
 */
#include "environment/EnvironmentBase.h"

#include <string.h>

#include "job/JobStep.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "util/StatusFile.h"

EnvironmentBase::EnvironmentBase() : prolog_env(15), epilog_env(5), user_env(10), task_env(5) {}

EnvironmentBase::~EnvironmentBase() {
    task_env.clear();
    user_env.clear();
    epilog_env.clear();
    prolog_env.clear();
}

void EnvironmentBase::initEnv(Step* step) {
    StepVars* vars = step != nullptr ? step->stepVars() : nullptr;
    step_env = vars != nullptr ? &vars->environment() : nullptr;
}

namespace {
// The first entry of `list` that begins with `prefix`.
string* firstWithPrefix(Vector<string>* list, const string& prefix) {
    if (list == nullptr) return nullptr;
    for (int i = 0; i < list->size(); i++) {
        string& entry = (*list)[i];
        // The prefix ends in the equals sign, so a search for PWD passes over PWDX=1.
        if (strncmp(entry.c_str(), prefix.c_str(), prefix.length()) == 0) return &entry;
    }
    return nullptr;
}
}  // namespace

string* EnvironmentBase::findUserVar(const string& name) {
    string prefix(name);
    prefix += "=";
    string* found = firstWithPrefix(&user_env, prefix);
    // A match in user_env hides one in the step's list, so a setter then leaves the step's entry
    // unchanged.
    return found != nullptr ? found : firstWithPrefix(step_env, prefix);
}

void EnvironmentBase::addUserVar(const string* entry) {
    if (entry != nullptr) user_env.insert(*entry);
}

void EnvironmentBase::addUserVar(const string* entry, StatusFile* status) {
    if (entry == nullptr) return;
    addUserVar(entry);
    if (status != nullptr) status->save(StatusFile::ENV, entry);
}

void EnvironmentBase::addSaved(const string& entry, StatusFile* status) {
    prolog_env.insert(entry);
    if (status != nullptr) status->save(StatusFile::PROLOG_ENV, &entry);
}

void EnvironmentBase::setNamedVar(const char* name, const string& value) {
    string entry(name);
    entry += "=";
    entry += value;
    string* found = findUserVar(string(name));
    if (found != nullptr) *found = entry;
    else user_env.insert(entry);
}

char** EnvironmentBase::assemble(std::initializer_list<ListRef> lists) {
    int count = 0;
    for (ListRef list : lists)
        if (list != nullptr) count += list->size();
    // One slot more than the entries, for the null that ends the array.
    char** env = new char*[count + 1];
    int at = 0;
    for (ListRef list : lists) {
        if (list == nullptr) continue;
        Vector<string>& entries = const_cast<Vector<string>&>(*list);
        for (int i = 0; i < entries.size(); i++) env[at++] = const_cast<char*>(entries[i].c_str());
    }
    env[at] = nullptr;
    return env;
}

char** EnvironmentBase::getTaskEnv() { return assemble({&task_env, step_env, &user_env, &prolog_env}); }

void EnvironmentBase::initResourceList(Step*, Vector<char*>& hosts, StatusFile* status) {
    // 128 hosts still give a variable; with 129 nothing is added or saved.
    if (hosts.size() > MAX_PROCESSOR_HOSTS) return;
    string entry("QUIVR_PROCESSOR_LIST=");
    for (int i = 0; i < hosts.size(); i++) {
        // A task id that no instance uses leaves its slot empty.
        if (hosts[i] == nullptr || *hosts[i] == '\0') continue;
        entry += hosts[i];
        entry += " ";
    }
    addSaved(entry, status);
}
