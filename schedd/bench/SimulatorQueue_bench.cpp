// qv_simulator_queue_bench: the simulator's queue work of one start order
// (the step taken off the queue if it waits there, then queued by its end
// time) with 1,000 and with 50,000 steps already waiting. The queue keeps
// its steps in a list ordered by end time, so the work grows with the
// steps waiting; the order's network and decoding costs are not in it. A
// measurement, not a test.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "SimulatorTimeDelayQueue.h"
#include "WmStep.h"
#include "job/StepVars.h"

namespace {

// Due in an hour or more, step n a second after step n - 1: nothing ends
// while the benchmark runs.
WmStep* waitingStep(int n, time_t now) {
    WmStep* step = WmStep::createWmStep();
    step->get_ref("bench");
    step->id(("bench.1." + std::to_string(n)).c_str());
    step->simulated_start_time = now;
    step->stepVars()->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, 7200, 3600 + n);
    return step;
}

void BM_StartOrderQueueing(benchmark::State& state) {
    const int waiting = (int)state.range(0);
    time_t now = time(nullptr);
    SimulatorTimeDelayQueue queue(3600 * 1000);
    // The latest first, so that each is queued at the head and filling
    // the queue costs nothing of the measurement.
    std::vector<WmStep*> steps;
    for (int n = waiting - 1; n >= 0; n--) {
        steps.push_back(waitingStep(n, now));
        queue.enqueueStep(steps.back());
    }
    // Due in the middle of the waiting steps.
    WmStep* started = waitingStep(waiting / 2, now);
    started->id("bench.2.0");
    for (auto _ : state) {
        queue.dequeueStep(started);
        started->simulated_start_time = now;
        queue.enqueueStep(started);
    }
    state.SetItemsProcessed(state.iterations());
    queue.dequeueStep(started);
    started->rel_ref("bench");
    // Head first: each is found at once.
    for (auto at = steps.rbegin(); at != steps.rend(); ++at) {
        queue.dequeueStep(*at);
        (*at)->rel_ref("bench");
    }
}

}  // namespace

BENCHMARK(BM_StartOrderQueueing)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
