// The calling thread's framework state, shared by the thread family's files:
// its Thread object (null for a thread the framework did not start), its
// number and whether it holds the global control lock.
#ifndef QV_QVRAPI_THREAD_STATE_H
#define QV_QVRAPI_THREAD_STATE_H

class Thread;

struct ThreadState {
    Thread* self = nullptr;
    int number = -1;
    int holds_control = 0;
};

ThreadState& threadState();
// A new thread number, never reused.
int newThreadNumber();

#endif
