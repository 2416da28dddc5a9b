// Keeps objects ordered by a comparison function and hands each to process()
// once its time (get_timestamp, seconds since the epoch) has come. An interval
// timer whose action holds the queue's lock (lock_needed() is 1), so process()
// runs with the queue locked; process may dequeue its object (or others) and
// enqueue. The queue does not own its objects. Lock order: the queue's lock
// before the objects' own locks.
#ifndef QV_THREAD_TIME_DELAY_QUEUE_H
#define QV_THREAD_TIME_DELAY_QUEUE_H

#include "thread/IntervalTimer.h"

class Context;

class TimeDelayQueue : public IntervalTimer {
public:
    // compare(a, b): below 0 when a comes before b. `poll_ms` is how often the
    // head is looked at once something is queued.
    typedef int (*CompareFcn)(void* a, void* b);
    explicit TimeDelayQueue(CompareFcn compare, int poll_ms = 1000);
    ~TimeDelayQueue() override;

    // Stamps the object (set_timestamp) and files it in order, after the
    // objects it does not come before. Returns 1, 0 when already queued.
    int enqueue(Context* object);
    // Takes the object off the queue: 1, or 0 when it was not queued.
    int dequeue(Context* object);
    int count();

    int lock_needed() override { return 1; }

    // The base stamps the time of enqueue and reports it, so an object is
    // due at once; subclasses give their own times.
    virtual void set_timestamp(Context* object);
    virtual int get_timestamp(Context* object);
    // Called for each due object, head first. An object that process leaves
    // on the queue is taken off afterwards.
    virtual int process(Context* object) = 0;

protected:
    void IntervalAction() override;

private:
    struct Node;
    // Caller holds timer_lock.
    Node* find(Context* object, Node** before);
    int remove(Context* object);
    // True when the calling thread holds timer_lock (inside the action).
    bool lockedHere();

    CompareFcn compare;
    int poll_ms;
    Node* first = nullptr;  // the objects and the members below: under timer_lock
    int size = 0;
    unsigned long next_serial = 0;
};

#endif
