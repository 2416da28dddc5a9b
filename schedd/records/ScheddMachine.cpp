/*
 * Keeps a machine's list of queued steps, with one step reference held for each entry. The queue
 * lock covers the list alone: references are dropped and callbacks run after it is released.
 */
#include "ScheddMachine.h"

#include <vector>

#include "ScheddStep.h"

ScheddMachine::ScheddMachine() : queue_lock(1, 0) {}

ScheddMachine::~ScheddMachine() {
    while (queuedSteps.size() > 0) {
        ScheddStep* ss = queuedSteps.delete_first();
        ss->rel_stepRef("virtual ScheddMachine::~ScheddMachine()");
    }
}

void ScheddMachine::enqueueStep(ScheddStep* ss) {
    // Taken before the step is listed, so a dequeue on another thread cannot release a reference
    // not yet taken.
    ss->get_stepRef("virtual void ScheddMachine::enqueueStep(ScheddStep*)");
    queue_lock.p();
    queuedSteps.insert_last(ss);
    queue_lock.v();
}

void ScheddMachine::dequeueStep(ScheddStep* ss) {
    queue_lock.p();
    UiList<ScheddStep>::cursor_t cursor = nullptr;
    ScheddStep* found = queuedSteps.delete_elem(ss, cursor);  // the first entry
    queue_lock.v();
    // A step that was not listed has no reference to give back.
    if (found != nullptr) found->rel_stepRef("virtual void ScheddMachine::dequeueStep(ScheddStep*)");
}

void ScheddMachine::scanQueuedSteps(void (*fn)(ScheddStep*)) {
    const char* label = "virtual void ScheddMachine::scanQueuedSteps(void (*)(ScheddStep*))";
    // The copy's own references keep each step alive even if it is dequeued during the scan; steps
    // filed after the copy are not visited.
    std::vector<ScheddStep*> filed;
    queue_lock.p();
    UiList<ScheddStep>::cursor_t cursor = nullptr;
    for (ScheddStep* s = queuedSteps.next(cursor); s != nullptr; s = queuedSteps.next(cursor)) {
        s->get_stepRef(label);
        filed.push_back(s);
    }
    queue_lock.v();
    for (ScheddStep* s : filed) {
        fn(s);
        s->rel_stepRef(label);
    }
}

int ScheddMachine::queuedCount() {
    queue_lock.p();
    int n = queuedSteps.size();
    queue_lock.v();
    return n;
}
