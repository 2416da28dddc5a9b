/*
 * Starts a helper under a user's identity by splitting the work around the fork. prepare() has to
 * run first, in the parent; it leaves an identity verdict, ready-made failure texts and an
 * environment block in members. The child then goes through initialize(), which fills in its pid
 * and switches identity, and execIt(), which hands that block to execve. An identity failure ends
 * the child with 1 before any exec.
 */
#include "MasterUserProcess.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "job/Credential.h"

extern char** environ;

namespace {
const char* const STSN_LOG = "QV_STSN_LOG=";
// Room for up to 11 digits of a pid and the closing NUL.
const size_t PID_DIGITS = 12;
}  // namespace

MasterUserProcess::MasterUserProcess(Credential* cred, const string& cmd, const string& id)
    : _credential(cred), cmd_name(cmd), _id(id) {
    if (_credential)
        _credential->get_ref("MasterUserProcess::MasterUserProcess(Credential*, const String&, const String&)");
}

MasterUserProcess::~MasterUserProcess() {
    if (_credential) _credential->rel_ref("virtual MasterUserProcess::~MasterUserProcess()");
    _credential = nullptr;
}

void MasterUserProcess::prepare(bool stsn_log, const string& log_dir) {
    // The account is looked up here, in the parent: the lookup records the
    // user's groups, which the child then takes without a lookup of its own,
    // and a credential whose name has no matching account never runs.
    identity_rc = Credential::IDENTITY_NO_USER;
    identity_text.clear();
    if (_credential == nullptr) {
        identity_text = std::string(cmd_name.c_str()) + ": Unable to receive credential.\n";
    } else {
        identity_rc = _credential->verifyUid();
        if (identity_rc == 0) identity_rc = _credential->verifyGid();
        string text;
        if (identity_rc != 0) _credential->errorMsg(identity_rc, cmd_name.c_str(), text);
        identity_text = std::string(text.c_str()) + (text.length() > 0 ? "\n" : "");
        string dropped;
        _credential->errorMsg(Credential::IDENTITY_NOT_DROPPED, cmd_name.c_str(), dropped);
        not_dropped_text = std::string(dropped.c_str()) + "\n";
    }

    env_entries.clear();
    bool has_log = false;
    for (char** e = environ; e && *e; ++e) {
        if (strncmp(*e, STSN_LOG, strlen(STSN_LOG)) == 0) has_log = true;
        env_entries.push_back(*e);
    }
    size_t log_at = std::string::npos;
    // An entry inherited from the master wins; no second one is added.
    if (stsn_log && !has_log) {
        std::string entry = std::string(STSN_LOG) + log_dir.c_str() + "/ckptlog.";
        log_at = entry.size();
        // The digits' bytes are reserved now, so the child can write its pid in place without
        // allocating.
        entry.append(PID_DIGITS, '\0');
        env_entries.push_back(entry);
    }
    // The pointers are taken once every entry is in place.
    env_array.clear();
    for (std::string& e : env_entries) env_array.push_back(&e[0]);
    env_array.push_back(nullptr);
    log_pid_digits = log_at == std::string::npos ? nullptr : &env_entries.back()[log_at];
}

void MasterUserProcess::initialize() {
    setpgid(0, getpid());
    if (log_pid_digits != nullptr) {
        char reversed[PID_DIGITS];
        size_t n = 0;
        // Digits come out lowest first: pid 407 is stored as 7, 0, 4 and copied back as 407. The
        // bound keeps one byte for the NUL.
        for (unsigned long pid = (unsigned long)getpid(); n < PID_DIGITS - 1 && (n == 0 || pid > 0); pid /= 10)
            reversed[n++] = (char)('0' + pid % 10);
        for (size_t i = 0; i < n; i++) log_pid_digits[i] = reversed[n - 1 - i];
        log_pid_digits[n] = '\0';
    }
    // This also covers a null credential, which prepare() marks with a non-zero verdict, so the
    // calls below never dereference null.
    if (identity_rc != 0) {
        Process::childMessage("%s", identity_text.c_str());
        _exit(1);
    }
    // Groups go first: once the ids are the user's, the process may lack the right to change them.
    int rc = _credential->setGroups();
    if (rc == 0) rc = _credential->setProcessCredentials(0);
    if (rc == Credential::IDENTITY_NOT_DROPPED) {
        Process::childMessage("%s", not_dropped_text.c_str());
        _exit(1);
    }
    if (rc != 0) {
        Process::childMessage("%s: the system refused the ids of %s (uid %d, gid %d), errno = %d (%m).\n",
                              cmd_name.c_str(), _credential->userName().c_str(), _credential->uid(),
                              _credential->gid(), errno);
        _exit(1);
    }
}

void MasterUserProcess::exec_failure() {
    Process::childMessage("%s: Unable to exec. errno=%d [%m].\n", cmd_name.c_str(), errno);
}

int MasterUserProcess::execIt() {
    // prepare() leaves at least the closing null pointer, so an empty array means it has not run.
    if (!args || !args->_command || env_array.empty()) {
        errno = EINVAL;
        return -1;
    }
    return execve(args->_command, args->_arg_array, env_array.data());
}
