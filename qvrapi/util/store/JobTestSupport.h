// Test helpers of the job store: jobs with steps made in a few words, a
// short text of what a job holds (number, name, step states), and a scan
// of a job store into such texts.
#ifndef QV_STORE_JOB_TEST_SUPPORT_H
#define QV_STORE_JOB_TEST_SUPPORT_H

#include "job/Job.h"
#include "job/Step.h"
#include "util/JobQueue.h"

#include <string>
#include <vector>

// Records the store's calls of heldInStore.
class HeldJob : public Job {
public:
    void heldInStore(bool held) override { calls.push_back(held); }
    std::vector<bool> calls;
};

// A job numbered `number` (also its store key) with `steps` idle steps
// "host.<number>.<n>"; one reference, the caller's.
inline HeldJob* makeJob(int number, const char* name, int steps)
{
    HeldJob* job = new HeldJob;
    job->get_ref("test");
    std::string id = "host." + std::to_string(number);
    job->id(id.c_str());
    job->number(number);
    job->jobqueue_key = number;
    job->host("host");
    job->name(name);
    for (int n = 0; n < steps; n++) {
        Step* step = new Step;
        step->id((id + "." + std::to_string(n)).c_str());
        step->number(n);
        job->addStep(step);
    }
    return job;
}

inline Step* stepOf(Job& job, int n)
{
    ContextList<Step>::cursor_t cursor = nullptr;
    Step* s = job.steps()->next(cursor);
    for (int i = 0; i < n && s; i++)
        s = job.steps()->next(cursor);
    return s;
}

// "<number> <name> [<state> ...]", each step also checked to point back
// at its job and to carry its own id.
inline std::string summary(Job& job)
{
    std::string out = std::to_string(job.number()) + " " + job.name().c_str() + " [";
    ContextList<Step>::cursor_t cursor = nullptr;
    int n = 0;
    for (Step* s = job.steps()->next(cursor); s; s = job.steps()->next(cursor), n++) {
        if (n)
            out += " ";
        out += s->stateName();
        std::string id = std::string(job.id().c_str()) + "." + std::to_string(n);
        if (s->job() != &job || id != s->id().c_str())
            out += "(misplaced)";
    }
    return out + "]";
}

// Texts of the scanned jobs, joined by " | "; each job released.
struct ScannedJobs {
    std::string text;
    int count = 0;
};
inline ScannedJobs* scanTarget = nullptr;   // one scan at a time

inline int collectJob(Job* job)
{
    if (!scanTarget->text.empty())
        scanTarget->text += " | ";
    scanTarget->text += summary(*job);
    scanTarget->count++;
    job->rel_ref("test");
    return 0;
}

// The jobs' texts; the scan's result in `rc`.
inline std::string scanJobs(JobQueue& q, int* rc = nullptr)
{
    ScannedJobs seen;
    scanTarget = &seen;
    int n = q.scan(collectJob);
    scanTarget = nullptr;
    if (rc)
        *rc = n;
    if (n >= 0 && n != seen.count)
        return "scan said " + std::to_string(n) + " but gave " + std::to_string(seen.count);
    return seen.text;
}

#endif
