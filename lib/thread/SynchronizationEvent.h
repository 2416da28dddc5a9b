// Anything a Timer or another thread can post: a Semaphore (posting releases
// it), an Event, an IntervalTimer. post_ready may be called from any thread,
// including the timer thread with the timer lock held, so it must not wait.
#ifndef QV_THREAD_SYNCHRONIZATION_EVENT_H
#define QV_THREAD_SYNCHRONIZATION_EVENT_H

class SynchronizationEvent {
public:
    virtual ~SynchronizationEvent() {}
    virtual void post_ready() = 0;
};

#endif
