/*
 * Keeps a list of distinct objects ordered by a caller-supplied comparison and hands those that
 * are due to process() on a periodic tick. Each node is stamped with the wall-clock second of its
 * queueing. The timer lock guards the list, and the public operations take it only if the calling
 * thread does not already hold it for writing, so process() may queue and dequeue. The tick is
 * started by enqueue when no interval is set.
 */
#include "thread/TimeDelayQueue.h"

#include <time.h>

#include "thread/Env.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

struct TimeDelayQueue::Node {
    Context* object;
    int stamp;
    unsigned long serial;  // tells a node from a later one at the same address
    Node* next;
};

namespace {

const char* const QUEUE_LOCK_NAME = "interval timer lock";

}  // namespace

TimeDelayQueue::TimeDelayQueue(CompareFcn cmp, int poll) : compare(cmp), poll_ms(poll > 0 ? poll : 1000) {}

TimeDelayQueue::~TimeDelayQueue() {
    // process() is this class's subclass's: no action may run from here on.
    update_interval(0);
    wait_till_inactive();
    while (first) {
        Node* n = first;
        first = n->next;
        delete n;
    }
}

bool TimeDelayQueue::lockedHere() { return timer_lock.getWriteLockHolder() == Thread::currentThreadId(); }

// Expects the lock to be held by the caller. `before` receives the predecessor, or null for the
// head, and is written only when the object is found.
TimeDelayQueue::Node* TimeDelayQueue::find(Context* object, Node** before) {
    Node* prev = nullptr;
    for (Node* n = first; n; prev = n, n = n->next) {
        if (n->object == object) {
            if (before) *before = prev;
            return n;
        }
    }
    return nullptr;
}

int TimeDelayQueue::remove(Context* object) {
    Node* prev = nullptr;
    Node* n = find(object, &prev);
    if (!n) return 0;
    if (prev) prev->next = n->next;
    else first = n->next;
    delete n;
    --size;
    return 1;
}

// Returns 1 if the object was added and 0 if it was already queued, in which case its stamp and
// place stay as they were.
int TimeDelayQueue::enqueue(Context* object) {
    bool here = lockedHere();
    if (!here) writeLockTraced(timer_lock, __PRETTY_FUNCTION__, __LINE__, QUEUE_LOCK_NAME);
    int queued = 0;
    if (!find(object, nullptr)) {
        Node* n = new Node{object, static_cast<int>(Env::current().wallSeconds()), next_serial++, nullptr};
        Node** link = &first;
        while (*link && compare(object, (*link)->object) >= 0) link = &(*link)->next;
        n->next = *link;
        *link = n;
        ++size;
        set_timestamp(object);
        queued = 1;
    }
    if (!here) unlockTraced(timer_lock, __PRETTY_FUNCTION__, __LINE__, QUEUE_LOCK_NAME);
    if (queued && getInterval() == 0) update_interval(poll_ms);
    return queued;
}

int TimeDelayQueue::dequeue(Context* object) {
    bool here = lockedHere();
    if (!here) writeLockTraced(timer_lock, __PRETTY_FUNCTION__, __LINE__, QUEUE_LOCK_NAME);
    int removed = remove(object);
    if (!here) unlockTraced(timer_lock, __PRETTY_FUNCTION__, __LINE__, QUEUE_LOCK_NAME);
    return removed;
}

int TimeDelayQueue::count() {
    bool here = lockedHere();
    if (!here) readLockTraced(timer_lock, __PRETTY_FUNCTION__, __LINE__, QUEUE_LOCK_NAME);
    int n = size;
    if (!here) unlockTraced(timer_lock, __PRETTY_FUNCTION__, __LINE__, QUEUE_LOCK_NAME);
    return n;
}

void TimeDelayQueue::set_timestamp(Context*) {}

int TimeDelayQueue::get_timestamp(Context* object) {
    Node* n = find(object, nullptr);
    return n ? n->stamp : 0;
}

// Runs on the tick thread holding timer_lock (lock_needed).
void TimeDelayQueue::IntervalAction() {
    int now = static_cast<int>(Env::current().wallSeconds());
    while (first && get_timestamp(first->object) <= now) {
        Context* object = first->object;
        unsigned long serial = first->serial;
        process(object);
        // process() may have dequeued the object, or dequeued and queued it again, perhaps at the
        // same address. The serial shows whether the head is still the node that was processed;
        // only then is it removed.
        if (first && first->serial == serial) remove(object);
    }
}
