// qv_submit_jobs: a test tool (never installed) that submits batch jobs to
// a job-queue daemon as the submission command does, through the harness's
// submission side: per job a job number (30), then the job (34) with one
// small shell script per step and a job command file. Every step has job
// accounting on, so that its end is appended to the daemon's history file.
//
//   qv_submit_jobs --address A [--port P] [--host NAME] [--state-log FILE] STEPS...
//
// With --state-log every step's environment asks for the job-state log in
// FILE (an absolute path), which then gets a line at each state change.
//
// Each STEPS is the number of steps of one job (1 to 100); the jobs belong
// to the user running the tool, and the tool plays NAME (this machine's
// host name by default) on A. One line per job accepted, "Submitted
// <job id>: <n> steps"; exit 0 when each was accepted, 1 at the first one
// refused (with what came back), 2 for a bad command line.
#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeSubmitter.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"

namespace {

const char* const PROGRAM = "qv_submit_jobs";
const char* const STEP_SCRIPT = "#!/bin/sh\nexit 0\n";

[[noreturn]] void usage(const std::string& why) {
    fprintf(stderr, "%s: %s\nUsage: %s --address A [--port P] [--host NAME] [--state-log FILE] STEPS...\n", PROGRAM, why.c_str(),
            PROGRAM);
    exit(2);
}

int parseCount(const std::string& text, int low, int high) {
    char* end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < low || n > high) usage("bad number \"" + text + "\"");
    return (int)n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address, host, stateLog;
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
        else usage("unknown option " + arg);
    }
    if (address.empty() || jobs.empty()) usage("--address and at least one job are needed");
    if (host.empty()) {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0) usage("no host name; give --host");
        host = name;
    }
    struct passwd* me = getpwuid(getuid());
    if (me == nullptr) {
        fprintf(stderr, "%s: the running user (uid %d) has no name\n", PROGRAM, (int)getuid());
        return 1;
    }

    qvharness::FakeSubmitter submitter(host, address);
    for (int steps : jobs) {
        std::pair<std::string, int> number = submitter.jobNumber(address, port);
        if (number.second <= 0) {
            fprintf(stderr, "%s: no job number from %s port %d\n", PROGRAM, address.c_str(), port);
            return 1;
        }
        Job* job = qvharness::newSubmittedJob(number.first, number.second, me->pw_name, (int)getuid(), steps);
        // As a submission command queues it: now, each step numbered in
        // its job (the listings show both).
        job->submitTime(time(nullptr));
        JobStepList::cursor_t cursor = nullptr;
        int index = 0;
        for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
            s->number(index++);
            s->acctEnum(Step::ACCTING_ON);
            if (stateLog.empty()) continue;
            Vector<string>& env = s->stepVars()->environment();
            env.insert(string("GLOBUS_NOTIFY_USER=YES"));
            env.insert(string(("GLOBUS_LOG=" + stateLog).c_str()));
        }
        qvharness::FakeSubmitter::Submission what;
        what.executables.assign((size_t)steps, STEP_SCRIPT);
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
