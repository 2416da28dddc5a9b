// The tests' starter made inside the test program: the real Starter whose
// communication folder is the test's, and a job manager that records the
// child-side calls the tests look at. Child sides end through childExit.
#ifndef QV_STARTER_STARTER_IN_PROCESS_H
#define QV_STARTER_STARTER_IN_PROCESS_H

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "JobMgr.h"
#include "fwork/CommandTable.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "thread/SingleThread.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Timer.h"
#include "util/ProcessMgr.h"

class InProcessStarter : public Starter {
public:
    explicit InProcessStarter(const std::string& folder) : Starter(2), comm(folder) {}
    string configuredCommDirectory() override { return comm.c_str(); }
    // The real starter fills its command table at start-up; a test serves
    // the codes it needs.
    void serve(int code, const char* name, CommandRunFunction run, SenderClass sender) {
        if (command_table == nullptr) command_table = new CommandTable();
        command_table->set(code, name, run, sender);
    }
    // The step's end asks the starter to exit: the test program goes on,
    // with the status kept.
    void exit(int status) override { exited = status; }
    std::string comm;
    int exited = -1;
};

// The test program's one starter (a process has one), made on first use.
inline InProcessStarter& testStarter() {
    static InProcessStarter* made = new InProcessStarter("/tmp");
    return *made;
}

// The loop runs until `done` holds (checked every few milliseconds, with the
// children that ended reaped first) or ten seconds have passed.
class LoopUntil : public SynchronizationEvent {
public:
    explicit LoopUntil(std::function<bool()> condition) : done(std::move(condition)) {}
    bool run() {
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        timer.enable(5, this);
        SingleThread::dispatcher();
        timer.cancel();
        return met;
    }
    void post_ready() override {
        Process::manager->reap();
        met = done();
        if (met || std::chrono::steady_clock::now() > deadline) {
            SingleThread::stop();
            return;
        }
        timer.enable(5, this);
    }

private:
    std::function<bool()> done;
    std::chrono::steady_clock::time_point deadline;
    Timer timer;
    bool met = false;
};

// The owner the tests give their children and sockets: nobody's ids, or
// false when the system has no such user.
inline bool nobodyIds(int& uid, int& gid) {
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return false;
    uid = (int)nobody->pw_uid;
    gid = (int)nobody->pw_gid;
    return true;
}

// A job of `owner` with one serial step `step_id` whose master task has one
// instance (task id `instance_id`) running `executable`; its files are
// "out" and "err" in `iwd`, its input /dev/null.
inline Job* oneMasterTaskJob(const char* step_id, const char* owner, int uid, int gid, const std::string& iwd,
                             const char* executable, int instance_id) {
    Job* job = new Job();
    job->name("job1");
    Credential* credential = new Credential();
    credential->userName(owner);
    credential->uid(uid);
    credential->gid(gid);
    job->credential(*credential);
    Step* step = new Step();
    step->id(step_id);
    StepVars* vars = step->stepVars();
    vars->initialDir(iwd.c_str());
    vars->input("/dev/null");
    vars->output("out");
    vars->error("err");
    Node* node = new Node();
    Task* task = new Task();
    task->taskType(Task::MASTER);
    TaskVars* task_vars = new TaskVars();
    task_vars->executable(executable);
    task->taskVars(task_vars);
    task->addTaskInstance(new TaskInstance(instance_id));
    node->addTask(task);
    step->addNode(node);
    job->addStep(step);
    return job;
}

// A task's child side: its own process group, as a step's tasks lead one.
// A start-up failure report goes to the child's descriptor 1 and ends it
// with 5. The tests own their process objects: an exit leaves them alone.
class ChildSideMgr : public JobMgr {
public:
    ChildSideMgr() : JobMgr(nullptr) {}
    void taskExit(StarterProcess*) override {}
    void masterTaskExit(StarterProcess*) override {}
    void initTask() override { setpgid(0, 0); }
    void initMasterTask() override { setpgid(0, 0); }
    void startupFailure(string& message, const char* path) override {
        string text = message;
        text += "path=";
        text += path;
        text += "\n";
        if (write(1, text.c_str(), (size_t)text.length()) < 0) StarterProcess::childExit(6);
        StarterProcess::childExit(5);
    }
};

#endif
