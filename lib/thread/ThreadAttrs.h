// The attributes a framework thread is created with. Thread::default_attrs is
// the set most callers pass; it makes detached threads with the system's
// default stack. The framework never joins its threads, so any set handed to
// Thread::start must stay detached.
#ifndef QV_THREAD_THREAD_ATTRS_H
#define QV_THREAD_THREAD_ATTRS_H

#include <pthread.h>

class ThreadAttrs {
public:
    ThreadAttrs();
    ~ThreadAttrs();
    ThreadAttrs(const ThreadAttrs&) = delete;
    ThreadAttrs& operator=(const ThreadAttrs&) = delete;

    int flags;             // reserved, 0
    pthread_attr_t attr;   // detached from the start
};

#endif
