// qv_job_coding_bench: jobs of 1 and of 64 steps encoded and decoded per
// second through memory streams (the job store's route word, this
// release's version), with the bytes each job takes; the one-step job also
// with every field the job listings read set (second argument 1). Beside each figure, the
// baseline of the same run: the same bytes written and read back as bare
// XDR words through memory streams, with no object coding, and how many
// times the job's round trip costs that. A measurement, not a test: it
// asserts nothing about speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fwork/QvStream.h"
#include "harness/ListedJobFields.h"
#include "job/Job.h"

namespace {

const int STORE_ROUTE_WORD = 0x26000000;
const double ONE_STEP_GOAL_US = 5.0;

Job* makeJob(int steps) {
    Job* j = Job::allocate();
    j->get_ref("bench");
    j->host("bench-host");
    j->number(42);
    j->resmgrjobid();
    j->name("bench");
    j->submitDir("/home/bench");
    Credential* c = Credential::allocate();
    c->userName("bench");
    c->uid(1000);
    c->gid(1000);
    j->credential(*c);
    for (int i = 0; i < steps; i++) {
        Step* s = Step::allocate();
        s->id(string("bench-host.42.") + string(std::to_string(i).c_str()));
        s->name(string("step") + string(std::to_string(i).c_str()));
        s->number(i);
        s->messages("queued");
        s->stepVars()->initialDir("/home/bench/run");
        Node* n = Node::allocate();
        n->name("node");
        Task* t = Task::allocate();
        t->name("task");
        t->numTasks(4);
        n->addTask(t);
        s->addNode(n);
        j->addStep(s);
    }
    return j;
}

// One encoding of the job; the caller frees the datum.
datum encodeJob(Job& j) {
    datum out{nullptr, 0};
    QvStream stream(&out, XDR_ENCODE);
    stream.routeFlag(STORE_ROUTE_WORD);
    if (!j.route(stream)) abort();
    stream.close();
    return out;
}

// One round trip of `words` as bare XDR ints through memory streams.
void bareRoundTrip(std::vector<int>& words) {
    datum out{nullptr, 0};
    {
        QvStream stream(&out, XDR_ENCODE);
        for (int& w : words)
            if (!stream.route(w)) abort();
        stream.close();
    }
    {
        QvStream in(&out, XDR_DECODE);
        int w;
        for (size_t i = 0; i < words.size(); i++)
            if (!in.route(w)) abort();
        benchmark::DoNotOptimize(w);
    }
    free(out.dptr);
}

// Bare round trips per second of the job's bytes, timed for about `seconds`.
double bareRate(Job& j, double seconds) {
    datum data = encodeJob(j);
    std::vector<int> words((size_t)data.dsize / sizeof(int));
    memcpy(words.data(), data.dptr, words.size() * sizeof(int));
    free(data.dptr);
    typedef std::chrono::steady_clock Clock;
    long long rounds = 0;
    Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; i++) bareRoundTrip(words);
        rounds += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return (double)rounds / elapsed;
}

void encodeAndDecode(benchmark::State& state) {
    Job* j = makeJob((int)state.range(0));
    if (state.range(1)) qvharness::setListedFields(*j, qvharness::ListedValue::TYPICAL);
    long long bytes = 0;
    double bare = bareRate(*j, 0.2);
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        datum data = encodeJob(*j);
        bytes = data.dsize;
        {
            QvStream in(&data, XDR_DECODE);
            in.routeFlag(STORE_ROUTE_WORD);
            Job* back = Job::allocate();
            back->get_ref("bench");
            if (!back->route(in)) abort();
            benchmark::DoNotOptimize(back);
            back->rel_ref("bench");
        }
        free(data.dptr);
    }
    state.counters["jobs/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes/job"] = (double)bytes;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["bare/s"] = bare;
    // How many bare round trips of its bytes one job's round trip costs.
    if (state.iterations() > 0 && elapsed > 0) {
        state.counters["x_bare"] = bare * elapsed / (double)state.iterations();
        // The goal of a one-step job: its encoding and decoding in 5 us.
        double us = 1e6 * elapsed / (double)state.iterations();
        state.counters["us/job"] = us;
        if (state.range(0) == 1) state.SetLabel(us <= ONE_STEP_GOAL_US ? "goal <= 5 us met" : "goal <= 5 us MISSED");
    }
    j->rel_ref("bench");
}

}  // namespace

BENCHMARK(encodeAndDecode)->Args({1, 0})->Args({1, 1})->Args({64, 0});
BENCHMARK_MAIN();
