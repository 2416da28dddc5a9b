// qv_submit_jobs: a test tool (never installed) that submits batch jobs to
// a job-queue daemon as the submission command does, through the harness's
// submission side: per job a job number (30), then the job (34) with one
// small shell script per step and a job command file. Every step has job
// accounting on, so that its end is appended to the daemon's history file.
//
//   qv_submit_jobs --address A [--port P] [--host NAME] [--state-log FILE]
//       [--owner NAME] [--program PATH [--arg WORD]... --dir DIR] STEPS...
//
// With --state-log every step's environment asks for the job-state log in
// FILE (an absolute path), which then gets a line at each state change.
//
// Each STEPS is the number of steps of one job (1 to 100); the jobs belong
// to the user running the tool, or to the user --owner names (the tool's
// daemon credential acts for that user), and the tool plays NAME (this
// machine's host name by default) on A. With --program every step is a
// serial batch step whose master task runs PATH with the words as its
// arguments (PATH's bytes spooled as the step's executable) in DIR, input
// /dev/null, output "<step id>.out", error "<step id>.err", not
// checkpointable, no mail. One line per job accepted, "Submitted
// <job id>: <n> steps"; exit 0 when each was accepted, 1 at the first one
// refused (with what came back), 2 for a bad command line.
#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FakeSubmitter.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "sdo/Element.h"

namespace {

const char* const PROGRAM = "qv_submit_jobs";
const char* const STEP_SCRIPT = "#!/bin/sh\nexit 0\n";

[[noreturn]] void usage(const std::string& why) {
    fprintf(stderr,
            "%s: %s\nUsage: %s --address A [--port P] [--host NAME] [--state-log FILE] [--owner NAME]"
            " [--program PATH [--arg WORD]... --dir DIR] STEPS...\n",
            PROGRAM, why.c_str(), PROGRAM);
    exit(2);
}

// What every step runs with --program.
struct StepProgram {
    std::string path;
    std::vector<std::string> args;
    std::string dir;
};

// Makes `step` (the index-th of its job) a serial batch step whose one
// node's master task runs the program, its executable spooled under the
// step's index.
void runProgram(Step& step, int index, const StepProgram& program) {
    step.insert(QV_VarStepParallelMode, Element::allocate_int(Step::SERIAL));
    StepVars* vars = step.stepVars();
    std::string id = step.id().c_str();
    vars->initialDir(program.dir.c_str());
    vars->input("/dev/null");
    vars->output((id + ".out").c_str());
    vars->error((id + ".err").c_str());
    vars->checkpoint(StepVars::CHECKPOINT_NO);
    vars->notification(StepVars::NOTIFY_NEVER);
    std::string args;
    for (const std::string& word : program.args) args += (args.empty() ? "" : " ") + word;
    TaskVars* task_vars = new TaskVars();
    task_vars->executable(program.path.c_str());
    task_vars->execArgs(args.c_str());
    task_vars->executableIndex(index);
    Task* task = new Task();
    task->taskType(Task::MASTER);
    task->taskVars(task_vars);
    task->addTaskInstance(new TaskInstance(0));
    Node* node = new Node();
    node->addTask(task);
    step.addNode(node);
}

int parseCount(const std::string& text, int low, int high) {
    char* end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < low || n > high) usage("bad number \"" + text + "\"");
    return (int)n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address, host, stateLog, owner;
    StepProgram program;
    int port = 9605;
    std::vector<int> jobs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.compare(0, 2, "--") != 0) {
            jobs.push_back(parseCount(arg, 1, 100));
            continue;
        }
        if (i + 1 >= argc) usage(arg + " needs a value");
        std::string value = argv[++i];
        if (arg == "--address") address = value;
        else if (arg == "--port") port = parseCount(value, 1, 65535);
        else if (arg == "--host") host = value;
        else if (arg == "--state-log") stateLog = value;
        else if (arg == "--owner") owner = value;
        else if (arg == "--program") program.path = value;
        else if (arg == "--arg") program.args.push_back(value);
        else if (arg == "--dir") program.dir = value;
        else usage("unknown option " + arg);
    }
    if (address.empty() || jobs.empty()) usage("--address and at least one job are needed");
    if (program.path.empty() != program.dir.empty() || (program.path.empty() && !program.args.empty()))
        usage("--program and --dir go together, --arg with them");
    std::string executable = STEP_SCRIPT;
    if (!program.path.empty()) {
        std::ifstream in(program.path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            fprintf(stderr, "%s: cannot read %s\n", PROGRAM, program.path.c_str());
            return 1;
        }
        executable = bytes;
    }
    if (host.empty()) {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0) usage("no host name; give --host");
        host = name;
    }
    struct passwd* me = owner.empty() ? getpwuid(getuid()) : getpwnam(owner.c_str());
    if (me == nullptr) {
        if (owner.empty()) fprintf(stderr, "%s: the running user (uid %d) has no name\n", PROGRAM, (int)getuid());
        else fprintf(stderr, "%s: no user %s here\n", PROGRAM, owner.c_str());
        return 1;
    }

    qvharness::FakeSubmitter submitter(host, address);
    for (int steps : jobs) {
        std::pair<std::string, int> number = submitter.jobNumber(address, port);
        if (number.second <= 0) {
            fprintf(stderr, "%s: no job number from %s port %d\n", PROGRAM, address.c_str(), port);
            return 1;
        }
        Job* job = qvharness::newSubmittedJob(number.first, number.second, me->pw_name, (int)me->pw_uid, steps);
        job->credential()->gid((int)me->pw_gid);
        // As a submission command queues it: now, each step numbered in
        // its job (the listings show both).
        job->submitTime(time(nullptr));
        JobStepList::cursor_t cursor = nullptr;
        int index = 0;
        for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
            if (!program.path.empty()) runProgram(*s, index, program);
            s->number(index++);
            s->acctEnum(Step::ACCTING_ON);
            if (stateLog.empty()) continue;
            Vector<string>& env = s->stepVars()->environment();
            env.insert(string("GLOBUS_NOTIFY_USER=YES"));
            env.insert(string(("GLOBUS_LOG=" + stateLog).c_str()));
        }
        qvharness::FakeSubmitter::Submission what;
        what.executables.assign((size_t)steps, executable);
        if (!program.path.empty())
            for (int i = 0; i < steps; i++) job->executables()[i] = program.path.c_str();
        qvharness::FakeSubmitter::Outcome got = submitter.submit(address, port, *job, what);
        std::string id = job->id().c_str();
        job->rel_ref("newSubmittedJob");
        submitter.disconnect();
        if (got.first != 1 || got.second != 1) {
            fprintf(stderr, "%s: job %s refused (acknowledgements %d and %d) %s\n", PROGRAM, id.c_str(), got.first,
                    got.second, got.error.c_str());
            return 1;
        }
        printf("Submitted %s: %d step%s\n", id.c_str(), steps, steps == 1 ? "" : "s");
        fflush(stdout);
    }
    return 0;
}
