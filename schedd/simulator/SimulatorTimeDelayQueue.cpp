/*
 * Ends simulated steps in two stages once their time is up. enqueueStep takes a reference and
 * places the step in the timed queue; when it falls due, process moves step and reference to the
 * due list and starts a worker if none runs. The worker empties that list through endStep, which
 * drops the reference, unless dequeueStep took the step off earlier and dropped it there.
 */
#include "SimulatorTimeDelayQueue.h"

#include <cstring>

#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "job/StepVars.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

const char* const QUEUE_REF = "SimulatorTimeDelayQueue";

// A start of 1000 with a soft limit of 60 gives 1060.
int endTime(WmStep* step) {
    return (int)step->simulated_start_time + (int)step->stepVars()->wallClockLimit().soft;
}

}  // namespace

int stepEndTimeCompare(void* a, void* b) {
    WmStep* x = static_cast<WmStep*>(static_cast<Context*>(a));
    WmStep* y = static_cast<WmStep*>(static_cast<Context*>(b));
    int ex = endTime(x), ey = endTime(y);
    if (ex != ey) return ex < ey ? -1 : 1;
    // Compared as text: hostA.7.10 comes before hostA.7.2.
    int by_id = strcmp(x->id().c_str(), y->id().c_str());
    return by_id < 0 ? -1 : by_id > 0 ? 1 : 0;
}

SimulatorTimeDelayQueue::SimulatorTimeDelayQueue(int poll_ms) : TimeDelayQueue(stepEndTimeCompare, poll_ms) {}

int SimulatorTimeDelayQueue::enqueueStep(WmStep* step) {
    // Taken before the timer can see the step, which could fall due and be released by the worker
    // before enqueue returns.
    step->get_ref(QUEUE_REF);
    if (enqueue(step)) return 1;
    step->rel_ref(QUEUE_REF);
    return 0;
}

int SimulatorTimeDelayQueue::dequeueStep(WmStep* step) {
    // Once process has taken the step off, this answers 0 and leaves the reference for endStep to
    // release.
    if (!dequeue(step)) return 0;
    step->rel_ref(QUEUE_REF);
    return 1;
}

void SimulatorTimeDelayQueue::set_timestamp(Context*) {}

int SimulatorTimeDelayQueue::get_timestamp(Context* step) { return endTime(static_cast<WmStep*>(step)); }

int SimulatorTimeDelayQueue::process(Context* object) {
    if (!dequeue(object)) return 0;
    WmStep* step = static_cast<WmStep*>(object);
    MutexLock hold(due_mtx);
    due.push_back(step);  // with the queue's reference
    // A running worker takes due_mtx again before it stops, so it will find the step just added.
    if (worker_running) return 0;
    worker_running = true;
    int rc = ScheddWorkers::start(workerThread, this, Thread::UNCONTROLLED_THREAD, "SimulatorTimeDelayQueue::worker");
    if (rc < 0) {
        // The steps stay Idle; the next due step tries again.
        dprintfx(D_ALWAYS, "Running in simulator mode; cannot start a thread to remove steps, rc = %d.\n", rc);
        worker_running = false;
    }
    return 0;
}

void SimulatorTimeDelayQueue::workerThread(void* self) {
    SimulatorTimeDelayQueue* queue = static_cast<SimulatorTimeDelayQueue*>(self);
    for (;;) {
        WmStep* step = nullptr;
        {
            MutexLock hold(queue->due_mtx);
            if (queue->due.empty()) {
                // Cleared in the same hold that found the list empty, so no step can slip in
                // between and be left without a worker.
                queue->worker_running = false;
                return;
            }
            step = queue->due.front();
            queue->due.pop_front();
        }
        endStep(step);
    }
}

void SimulatorTimeDelayQueue::endStep(WmStep* step) {
    const char* label = "SimulatorTimeDelayQueue::endStep";
    string sid = step->id();
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    ScheddStep* ss = daemon->findStep(sid, label);
    if (ss != nullptr) {
        ss->Lock(label);
        // A step its user removed meanwhile, or one started again, is
        // no longer this simulated run.
        if (ss->step == step && step->state() == Step::STATE_IDLE) {
            dprintfx(D_ALWAYS, "Running in simulator mode; removing step %s.\n", sid.c_str());
            step->removeDispatchData();
            daemon->removeStep(ss, nullptr);
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
    step->rel_ref(QUEUE_REF);
}
