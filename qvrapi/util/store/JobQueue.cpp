// The job store. Record kinds of a job's key: kJobKind holds the job with
// its steps as last stored or updated; kind kFirstStepKind + n holds step n
// of the job's list as update(Step&) last wrote it. A store or update of
// the job replaces the whole set in one record, so step records are always
// newer than the steps inside the job record.
#include "util/JobQueue.h"

#include "StoreCoding.h"
#include "job/Job.h"
#include "job/Step.h"
#include "util/Dprintf.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace {

const int kJobKind = 0;
const int kFirstStepKind = 1;

// The position of `step` in its job's list, -1 when it is not there.
int stepIndex(Job& job, Step& step)
{
    JobStepList* list = job.steps();
    ContextList<Step>::cursor_t cursor = nullptr;
    int n = 0;
    for (Step* s = list->next(cursor); s != nullptr; s = list->next(cursor), n++)
        if (s == &step)
            return n;
    return -1;
}

template <class T>
T* decodeObject(const char* data, size_t length)
{
    Element* made = nullptr;
    if (!decodeFromStore(data, length, JobQueue::kRouteWord, made))
        return nullptr;
    T* object = dynamic_cast<T*>(made);
    if (!object)
        Element::discard(made);
    return object;
}

// Puts `fresh` at position `index` of the job's steps in place of the step
// there, which the list lets go. False when there is no such position.
bool replaceStep(Job& job, int index, Step* fresh)
{
    static const char* const label = "JobQueue: replaceStep";
    JobStepList* list = job.steps();
    if (index < 0 || index >= list->size())
        return false;
    std::vector<Step*> steps;
    ContextList<Step>::cursor_t cursor = nullptr;
    for (Step* s = list->next(cursor); s != nullptr; s = list->next(cursor)) {
        s->get_ref(label);   // kept alive while out of the list
        steps.push_back(s);
    }
    for (Step* s : steps) {
        cursor = nullptr;
        list->delete_elem(s, cursor);
    }
    for (size_t i = 0; i < steps.size(); i++) {
        cursor = nullptr;
        list->insert_last((int)i == index ? fresh : steps[i], cursor);
    }
    for (Step* s : steps)
        s->rel_ref(label);   // the replaced step goes with it
    return true;
}

// One scan: records of a key arrive together, the job's first.
struct JobScan {
    JobQueue::ScanFcn fn;
    const std::string* path;
    Job* job = nullptr;     // decoded, waiting for its step records
    int key = 0;
    bool keyBad = false;    // the job record of `key` did not decode
    int delivered = 0;
    bool failed = false;    // something was not delivered (old scan)
    bool refused = false;   // fn returned a negative value
    std::vector<Job*>* decoded = nullptr;   // when set, jobs are kept here, not delivered

    int flush()
    {
        Job* j = job;
        job = nullptr;
        if (!j)
            return 0;
        if (decoded) {
            decoded->push_back(j);
            return 0;
        }
        return deliver(j);
    }

    int deliver(Job* j)
    {
        j->get_ref("int JobQueue::scan(ScanFcn)");
        delivered++;
        int rc = fn ? fn(j) : (j->rel_ref("int JobQueue::scan(ScanFcn)"), 0);
        if (rc < 0)
            refused = true;
        return rc < 0 ? -1 : 0;
    }

    int take(int kind, int id, const char* data, size_t length)
    {
        if (kind == kJobKind) {
            int rc = flush();
            key = id;
            job = decodeObject<Job>(data, length);
            keyBad = job == nullptr;
            if (keyBad) {
                failed = true;
                dprintfx(D_ALWAYS, "JobQueue: the job of store key %d in %s does not decode; skipped.\n", id,
                         path->c_str());
            }
            return rc;
        }
        if (kind < kFirstStepKind || !job || key != id) {
            if (!(keyBad && key == id)) {
                failed = true;
                dprintfx(D_ALWAYS, "JobQueue: record kind %d of store key %d in %s belongs to no job; skipped.\n",
                         kind, id, path->c_str());
            }
            return 0;
        }
        Step* step = decodeObject<Step>(data, length);
        if (!step || !replaceStep(*job, kind - kFirstStepKind, step)) {
            failed = true;
            dprintfx(D_ALWAYS, "JobQueue: step %d of the job of store key %d in %s %s; the job keeps the step it was stored with.\n",
                     kind - kFirstStepKind, id, path->c_str(), step ? "is not in the job" : "does not decode");
            if (step)
                Element::discard(step);
        }
        return 0;
    }

    static int record(int kind, int id, const char* data, size_t length, void* arg)
    {
        return static_cast<JobScan*>(arg)->take(kind, id, data, length);
    }
};

// A whole scan decoded on several threads, each taking whole keys, then
// delivered in store order by the caller's thread: decoding is most of a
// restart, and one job's records never depend on another's.
struct ParallelScan {
    enum { kRecordsPerDecoder = 2048, kMostDecoders = 8 };
    JobQueue::ScanFcn fn;
    const std::string* path;
    int delivered = 0;

    static int all(const std::vector<ObjectQueue::Record>& records, void* arg)
    {
        ParallelScan& me = *static_cast<ParallelScan*>(arg);
        size_t total = records.size();
        size_t cores = std::max(1u, std::thread::hardware_concurrency());
        size_t decoders = std::min<size_t>({cores, (size_t)kMostDecoders, total / kRecordsPerDecoder + 1});
        // Chunk bounds, each moved on to the start of a key.
        std::vector<size_t> bounds{0};
        for (size_t i = 1; i < decoders; i++) {
            size_t b = std::max(bounds.back(), total * i / decoders);
            while (b > 0 && b < total && records[b].id == records[b - 1].id)
                b++;
            bounds.push_back(b);
        }
        bounds.push_back(total);
        std::vector<std::vector<Job*>> jobs(decoders);
        auto decode = [&](size_t chunk) {
            JobScan scan;
            scan.path = me.path;
            scan.decoded = &jobs[chunk];
            for (size_t r = bounds[chunk]; r < bounds[chunk + 1]; r++)
                scan.take(records[r].kind, records[r].id, records[r].data, records[r].length);
            scan.flush();
        };
        std::vector<std::thread> threads;
        for (size_t chunk = 1; chunk < decoders; chunk++)
            threads.emplace_back(decode, chunk);
        decode(0);
        for (std::thread& t : threads)
            t.join();

        JobScan out;
        out.fn = me.fn;
        out.path = me.path;
        for (std::vector<Job*>& chunk : jobs)
            for (Job* job : chunk) {
                if (out.refused)
                    Element::discard(job);
                else
                    out.deliver(job);
            }
        me.delivered = out.delivered;
        return (int)total;
    }
};

} // namespace

int JobQueue::storeKey(const Job& job)
{
    return job.jobqueue_key > 0 ? job.jobqueue_key : job.number();
}

int JobQueue::store(Job* job)
{
    if (!job)
        return -1;
    int key = storeKey(*job);
    if (key <= 0) {
        dprintfx(D_ALWAYS, "JobQueue: job %s has no store key; not stored in %s.\n", job->id().c_str(),
                 path().c_str());
        return -1;
    }
    // Before the coding: the held bit travels with the job's own fields.
    job->heldInStore(true);
    std::string bytes;
    int rc = -1;
    if (!encodeForStore(*job, kRouteWord, bytes))
        dprintfx(D_ALWAYS, "JobQueue: job %s cannot be coded for %s.\n", job->id().c_str(), path().c_str());
    else
        rc = replaceRecords(kJobKind, key, bytes.data(), bytes.size());
    if (rc < 0) {
        job->heldInStore(false);
        return -1;
    }
    return 0;
}

int JobQueue::update(Job& job)
{
    int key = storeKey(job);
    if (key <= 0) {
        dprintfx(D_ALWAYS, "JobQueue: job %s has no store key; not updated in %s.\n", job.id().c_str(),
                 path().c_str());
        return -1;
    }
    std::string bytes;
    if (!encodeForStore(job, kRouteWord, bytes)) {
        dprintfx(D_ALWAYS, "JobQueue: job %s cannot be coded for %s.\n", job.id().c_str(), path().c_str());
        return -1;
    }
    int rc = replaceIfPresent(kJobKind, key, bytes.data(), bytes.size());
    if (rc == 1)
        dprintfx(D_ALWAYS, "JobQueue: job %s is not in %s; not updated.\n", job.id().c_str(), path().c_str());
    return rc == 0 ? 0 : -1;
}

int JobQueue::update(Step& step)
{
    Job* job = step.job();
    int index = job ? stepIndex(*job, step) : -1;
    if (index < 0) {
        dprintfx(D_ALWAYS, "JobQueue: step %s belongs to no job; not written to %s.\n", step.id().c_str(),
                 path().c_str());
        return -1;
    }
    int key = storeKey(*job);
    if (key <= 0) {
        dprintfx(D_ALWAYS, "JobQueue: the job of step %s has no store key; the step is not written to %s.\n",
                 step.id().c_str(), path().c_str());
        return -1;
    }
    std::string bytes;
    // The step alone: its own lock is the caller's, and its coding takes none.
    if (!encodeForStore(step, kRouteWord, bytes)) {
        dprintfx(D_ALWAYS, "JobQueue: step %s cannot be coded for %s.\n", step.id().c_str(), path().c_str());
        return -1;
    }
    int rc = storePart(kFirstStepKind + index, key, kJobKind, bytes.data(), bytes.size());
    if (rc == 1)
        dprintfx(D_ALWAYS, "JobQueue: the job of step %s is not in %s; the step is not written.\n",
                 step.id().c_str(), path().c_str());
    return rc == 0 ? 0 : -1;
}

int JobQueue::terminate(Job& job)
{
    int key = storeKey(job);
    if (key <= 0)
        return -1;
    if (terminateRecords(key) < 0)
        return -1;
    job.heldInStore(false);
    return 0;
}

int JobQueue::scan(ScanFcn fn)
{
    ParallelScan s;
    s.fn = fn;
    s.path = &path();
    if (scanAllRecords(ParallelScan::all, &s) < 0)
        return -1;
    return s.delivered;
}

int JobQueue::scan_old_spool(ScanFcn fn)
{
    std::string oldPath = path().substr(0, path().rfind('/') + 1) + oldBase() + ".pag";
    JobScan s;
    s.fn = fn;
    s.path = &oldPath;
    int n = ObjectQueue::scan_old_spool(oldBase(), JobScan::record, &s);
    s.flush();
    if (n < 0 || s.failed || s.refused)
        return n < 0 ? n : -1;
    return s.delivered;
}
