// A helper program the master runs for a job step as the step's user (the
// checkpoint, migrate and resume helpers of the checkpoint/restart product).
// While its child runs the process is listed in the master's
// user_process_list, so that an abort order finds it by step and a shutdown
// signals it (UserProcessList.h). Counted: the thread that runs the helper
// holds one reference, the list one more while the process is listed; the
// last rel_ref deletes it. The credential is held by one reference.
//
// Everything the child needs is prepared in the parent by prepare(): the
// account check of the credential (which also records the user's groups for
// the child), the texts of its failures and the environment. The child only
// reads them (Process's rule: async-signal-safe calls between fork and exec).
#ifndef QV_MASTER_MASTER_USER_PROCESS_H
#define QV_MASTER_MASTER_USER_PROCESS_H

#include <string>
#include <vector>

#include "util/Process.h"
#include "util/RefCount.h"
#include "util/String.h"

class Credential;

class MasterUserProcess : public Process, public RefCount {
public:
    enum process_type { GENERAL = 0, STSN_CHECKPOINT = 1 };

    // `cred` may be null: the child then ends as for an unknown user.
    MasterUserProcess(Credential* cred, const string& cmd, const string& id);
    ~MasterUserProcess() override;

    virtual process_type type() { return GENERAL; }

    const string& cmdName() const { return cmd_name; }
    const string& stepId() const { return _id; }

    // In the parent, before the start: checks the credential against this
    // machine's account of its name and builds the child's environment
    // (the master's; with `stsn_log`, QV_STSN_LOG under `log_dir` unless the
    // master's environment has one). Then the helper starts with
    // Process::open and an argument vector, which is never split.
    void prepare(bool stsn_log, const string& log_dir);

protected:
    // In the child: its own process group, QV_STSN_LOG completed with the
    // child's pid, then the user's groups and ids; a failure writes the
    // credential's text to standard error and ends the child with 1.
    void initialize() override;
    void exec_failure() override;
    // Executes with the environment prepare() built.
    int execIt() override;

private:
    Credential* _credential;
    string cmd_name;
    string _id;

    // Prepared in the parent for the child.
    int identity_rc = 0;
    std::string identity_text;     // the credential's text for identity_rc
    std::string not_dropped_text;  // the text of a switch that left a way back
    std::vector<std::string> env_entries;
    std::vector<char*> env_array;
    // The QV_STSN_LOG entry's pid digits, filled in by the child; null
    // when the entry is not set here.
    char* log_pid_digits = nullptr;
};

class MasterUserStsnCheckpointProcess : public MasterUserProcess {
public:
    using MasterUserProcess::MasterUserProcess;
    process_type type() override { return STSN_CHECKPOINT; }
    // Set by an abort order that carries the soft-limit flag, read when
    // the helper has ended; both under user_process_list_lock.
    bool softLimitExceeded() const { return soft_limit_exceeded; }
    void softLimitExceeded(bool on) { soft_limit_exceeded = on; }

private:
    bool soft_limit_exceeded = false;
};

#endif
