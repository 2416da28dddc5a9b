/*
 * Waiters chain elements from their own stacks onto the event and sleep on private semaphores,
 * while a post copies its code to the chain and wakes them. event_sem guards the flag, the code
 * and the chain. A posted event answers later waits at once until it is reset.
 */
#include "thread/Event.h"

Event::Event() : event_sem(1, 0, Semaphore::SEM_DEFAULT), code(0), posted(0), waiting(nullptr) {}

Event::~Event() {
    event_sem.p();
    if (!posted) do_post(-1);
    event_sem.v();
}

void Event::do_post(int c) {
    code = c;
    posted = 1;
    EventElement* e = waiting;
    waiting = nullptr;
    while (e) {
        // The waiter may return and drop its element as soon as it is posted.
        EventElement* next = e->link;
        e->code = c;
        e->posted = 1;
        e->post_sem->v();
        e = next;
    }
}

void Event::post_ready() {
    event_sem.p();
    if (!posted) do_post(0);
    event_sem.v();
}

void Event::post(int c) {
    event_sem.p();
    do_post(c);
    event_sem.v();
}

int Event::wait() {
    event_sem.p();
    if (posted) {
        int c = code;
        event_sem.v();
        return c;
    }
    Semaphore post_sem(0, 0, Semaphore::SEM_DEFAULT);
    EventElement element{this, 0, 0, &post_sem, waiting};
    waiting = &element;
    // The poster needs event_sem to reach this element; a post before post_sem.p() is kept as its
    // count.
    event_sem.v();
    post_sem.p();
    return element.code;
}

void Event::reset() {
    event_sem.p();
    if (!posted) do_post(0);
    posted = 0;
    event_sem.v();
}

int Event::isPosted() {
    event_sem.p();
    int p = posted;
    event_sem.v();
    return p;
}

int Event::getCode() {
    event_sem.p();
    int c = code;
    event_sem.v();
    return c;
}
