// Simulator mode: a started step runs nowhere; it waits here until its
// simulated start time plus its soft wall clock limit has passed and is
// then removed, as if it had run that long. Steps due together end in the
// order of their ids. The queue holds one reference on each step it keeps.
//
// The queue's timer runs process() holding the queue's lock, while the
// daemon queues and takes steps off holding their step locks: process
// therefore only takes the step off and hands it on; one worker thread,
// after the queue's lock is released, ends the steps in the order handed.
#ifndef QV_SCHEDD_SIMULATOR_TIME_DELAY_QUEUE_H
#define QV_SCHEDD_SIMULATOR_TIME_DELAY_QUEUE_H

#include <deque>

#include "thread/Mutex.h"
#include "thread/TimeDelayQueue.h"

class WmStep;

// -1 when `a` ends before `b`, 1 after; equal ends by step id.
int stepEndTimeCompare(void* a, void* b);

class SimulatorTimeDelayQueue : public TimeDelayQueue {
public:
    explicit SimulatorTimeDelayQueue(int poll_ms = 1000);

    // Queues the step (the queue takes a reference); 0 when it was queued
    // already.
    int enqueueStep(WmStep* step);
    // Takes the step off (and releases the queue's reference): 1, or 0
    // when it was not queued.
    int dequeueStep(WmStep* step);

    // Nothing: the end time is the step's own.
    void set_timestamp(Context* step) override;
    // The simulated start time plus the soft wall clock limit.
    int get_timestamp(Context* step) override;
    // Hands the due step to the worker; always 0.
    int process(Context* step) override;

private:
    static void workerThread(void* self);
    // Ends the step if it is still a simulated one (Idle); releases it.
    static void endStep(WmStep* step);

    Mutex due_mtx;                 // guards the two members below
    std::deque<WmStep*> due;       // taken off the queue, references held
    bool worker_running = false;
};

#endif
