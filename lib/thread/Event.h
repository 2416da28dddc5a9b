// A one-shot event: wait() blocks until another thread posts it with a code,
// and returns that code. A posted event stays posted (later waits return at
// once) until reset() re-arms it. The destructor posts -1 when the event was
// never posted, so no waiter sleeps on a destroyed event; a waiter woken that
// way never touches the event again. `event_sem` guards the other members;
// code written against the members takes it around every access.
#ifndef QV_THREAD_EVENT_H
#define QV_THREAD_EVENT_H

#include "thread/Semaphore.h"
#include "thread/SynchronizationEvent.h"

class Event;

// One waiter, on the waiting thread's stack; do_post posts post_sem.
struct EventElement {
    Event* event;
    int code;
    int posted;
    Semaphore* post_sem;
    EventElement* link;
};

class Event : public SynchronizationEvent {
public:
    Event();
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Posts with code 0 unless already posted.
    void post_ready() override;
    // Posts with `code` (an earlier post's code is replaced) and wakes every
    // waiter with it.
    void post(int code);
    // Waits until posted; returns the code. Gives up the global control lock
    // while it waits.
    int wait();
    // Re-arms the event: wakes any waiter with code 0 first, then marks the
    // event unposted.
    void reset();
    int isPosted();
    int getCode();

    // Library functions; the caller holds event_sem exclusively.
    void do_post(int code);

    Semaphore event_sem;
    int code;
    int posted;
    EventElement* waiting;  // the waiters, newest first
};

#endif
