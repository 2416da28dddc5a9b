// qv_all_jobs_event_bench: one all-jobs event of 10,000 one-step jobs built
// (each job added with its reference) and coded as its delivery writes it
// (object type, then the event's compact coding) to a memory stream, per
// second; beside it, the same jobs coded one by one as the job coding
// benchmark codes a job, and how many of those one event costs. A
// measurement, not a test: it asserts nothing about speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fwork/QvStream.h"
#include "job/AllJobsRmEvent.h"

namespace {

const int JOBS = 10000;

std::vector<Job*> oneStepJobs(int count) {
    std::vector<Job*> jobs;
    for (int i = 0; i < count; i++) {
        Job* j = Job::allocate();
        j->get_ref("bench");
        j->host("bench-host");
        j->number(i);
        std::string id = "bench-host." + std::to_string(i);
        j->id(id.c_str());
        j->schedulerId("sched1");
        Step* s = Step::allocate();
        s->id((id + ".0").c_str());
        s->messages("queued");
        j->addStep(s);
        jobs.push_back(j);
    }
    return jobs;
}

long long codedBytes(const std::function<int(QvStream&)>& write) {
    datum out{nullptr, 0};
    {
        QvStream stream(&out, XDR_ENCODE);
        if (!write(stream)) abort();
        stream.close();
    }
    long long bytes = out.dsize;
    free(out.dptr);
    return bytes;
}

// Jobs coded one by one per second, timed for about `seconds`.
double jobRate(const std::vector<Job*>& jobs, double seconds) {
    typedef std::chrono::steady_clock Clock;
    long long coded = 0;
    Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        for (Job* j : jobs) codedBytes([&](QvStream& s) { return j->route(s); });
        coded += (long long)jobs.size();
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return (double)coded / elapsed;
}

void buildAndCodeAllJobsEvent(benchmark::State& state) {
    std::vector<Job*> jobs = oneStepJobs(JOBS);
    double per_job = jobRate(jobs, 0.5);
    long long bytes = 0;
    for (auto _ : state) {
        AllJobsRmEvent* event = AllJobsRmEvent::createNew();
        event->get_ref("bench");
        event->schedulerId("sched1");
        for (Job* j : jobs) event->addJob(j);
        bytes = codedBytes([&](QvStream& s) {
            int type = event->sub_type();
            return s.route(type) && event->routeFastPath(s);
        });
        event->rel_ref("bench");
    }
    state.counters["events/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes/event"] = (double)bytes;
    state.counters["jobs_alone/s"] = per_job;
    for (Job* j : jobs) j->rel_ref("bench");
}

}  // namespace

BENCHMARK(buildAndCodeAllJobsEvent)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
