/*
 * Wraps a pthread attribute object that is preset to create detached threads.
 */
#include "thread/ThreadAttrs.h"

ThreadAttrs::ThreadAttrs() : flags(0) {
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
}

ThreadAttrs::~ThreadAttrs() { pthread_attr_destroy(&attr); }
