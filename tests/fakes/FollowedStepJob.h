// The jobs of the fake start daemon's followed steps in the tests and the
// benchmark that run them through the real starter: a job of `owner` whose
// one serial step runs a program in a folder, and its start order sent to a
// fake start daemon as the job-queue daemon sends it.
#ifndef QV_TESTS_FAKES_FOLLOWED_STEP_JOB_H
#define QV_TESTS_FAKES_FOLLOWED_STEP_JOB_H

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "FakeStartds.h"
#include "LoopbackBlock.h"
#include "StartOrderBody.h"
#include "fwork/AllCommands.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"

namespace followed {

inline std::string stepOf(int number) { return "hostA." + std::to_string(number) + ".0"; }

// Job `number` of hostA, of `owner`: its step hostA.<number>.0, dispatched
// at `dispatch`, runs `program` with `args` in `iwd`, its output
// "<step>.out"; not staged (checkpointable, its run directory not set).
// The caller holds the one reference ("followed").
inline Job* stepJob(int number, const struct passwd& owner, const std::string& iwd, const std::string& program,
                    const std::string& args, time_t dispatch) {
    Job* job = new Job();
    job->get_ref("followed");
    job->host("hostA");
    job->number(number);
    job->id(("hostA." + std::to_string(number)).c_str());
    Credential* credential = new Credential();
    credential->userName(owner.pw_name);
    credential->uid((int)owner.pw_uid);
    credential->gid((int)owner.pw_gid);
    job->credential(*credential);
    Step* step = new Step();
    step->id(stepOf(number).c_str());
    step->dispatchTime(dispatch);
    StepVars* vars = step->stepVars();
    vars->initialDir(iwd.c_str());
    vars->input("/dev/null");
    vars->output((stepOf(number) + ".out").c_str());
    vars->error((stepOf(number) + ".err").c_str());
    TaskVars* task_vars = new TaskVars();
    task_vars->executable(program.c_str());
    task_vars->execArgs(args.c_str());
    Task* task = new Task();
    task->taskType(Task::MASTER);
    task->taskVars(task_vars);
    task->addTaskInstance(new TaskInstance(0));
    Node* node = new Node();
    node->addTask(task);
    step->addNode(node);
    job->addStep(step);
    return job;
}

// The start order of `job`'s step from hostA to the fake of `host`;
// whether the fake took it (the communique's answer names no failure).
inline bool sendStartOrder(const qvharness::LoopbackBlock& block, const std::string& host, Job& job) {
    qvharness::Body body = qvharness::startOrderBody(job, job.steps()->first()->id().c_str(), "hostA", host);
    qvharness::FakePeer schedd(block, "hostA");
    qvharness::Header header;
    header.origin = QV_XactSchedd;
    header.destination = QV_XactStartd;
    std::vector<unsigned> answer;
    return !body.empty() && schedd.connect(block.addressOf(host), qvharness::FakeStartds::PORT) &&
           schedd.send(HierarchicalMessageCmd, body, header) && schedd.readRecord(answer) &&
           answer == std::vector<unsigned>{0};
}

// Removes the files the steps left in `dir` (their output), so that the
// fixture can remove the folder.
inline void removeFilesIn(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(d);
}

}  // namespace followed

#endif
