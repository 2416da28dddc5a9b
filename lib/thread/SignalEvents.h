// Signals of a single-threaded process (the starter, the user proxy): a
// signal given a handler with Thread::register_signal_handler is only noted
// when it arrives, and the dispatcher runs the handler between its callbacks.
// descriptor() becomes readable when a signal is pending; the dispatcher
// selects on it and calls dispatch(). Only the dispatcher's thread calls
// dispatch.
#ifndef QV_THREAD_SIGNAL_EVENTS_H
#define QV_THREAD_SIGNAL_EVENTS_H

class SignalEvents {
public:
    // The read end of the process's signal pipe (made on first use), -1 when
    // it cannot be made.
    static int descriptor();
    // Runs the handler of every pending signal, in signal number order;
    // returns how many ran.
    static int dispatch();
    // Runs the handler of `sig` alone when it is pending (the dispatcher
    // runs the child exits under a lock the other hooks must not hold);
    // whether it ran. The pipe is left to dispatch().
    static bool dispatchOne(int sig);
};

#endif
