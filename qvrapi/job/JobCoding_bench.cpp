// qv_job_coding_bench: jobs of 1 and of 64 steps encoded and decoded per
// second through memory streams (the job store's route word, this
// release's version), with the bytes each job takes. A measurement, not a
// test: it asserts nothing about speed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "fwork/QvStream.h"
#include "job/Job.h"

namespace {

const int STORE_ROUTE_WORD = 0x26000000;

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

void encodeAndDecode(benchmark::State& state) {
    Job* j = makeJob((int)state.range(0));
    long long bytes = 0;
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
    j->rel_ref("bench");
}

}  // namespace

BENCHMARK(encodeAndDecode)->Arg(1)->Arg(64);
BENCHMARK_MAIN();
