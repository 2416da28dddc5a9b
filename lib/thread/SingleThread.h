// The event loop of a single-threaded process (the starter): one thread
// waits on the signal pipe, the descriptors given to it and the next timer,
// and runs what became ready one at a time. A watch is one-shot: its
// callback runs once, when the descriptor is readable (or hung up), and
// whoever wants more watches again. Timers are the plain TimerMgr's, posted
// by Timer::postExpired before each wait; child exits come as SIGCHLD, whose
// handler (the process manager's) reaps on the loop.
//
// Locks: the loop gives up the configuration lock holds of its caller while
// it waits, takes the lock shared around each watch callback, timer pass
// and child exit (SIGCHLD's handler), and runs the other signal handlers
// without it, so that a signal hook may take it for writing. Only the loop's thread calls these members.
#ifndef QV_THREAD_SINGLE_THREAD_H
#define QV_THREAD_SINGLE_THREAD_H

class SingleThread {
public:
    typedef void (*Callback)(void* argument);

    // Installs the plain timer manager, so timers fire only on the loop.
    // Once, before any timer is armed.
    static void takeTimers();
    // `callback(argument)` once, when `fd` is readable, hung up or in error;
    // replaces an earlier watch of `fd`.
    static void watch(int fd, Callback callback, void* argument);
    // The same at the next pass without waiting for the descriptor: for a
    // stream whose next bytes are already in its buffer.
    static void soon(int fd, Callback callback, void* argument);
    // Drops the watch of `fd` (nothing when there is none).
    static void unwatch(int fd);
    static int watches();

    // Runs until stop() is called from one of its callbacks or hooks (a
    // process normally ends inside one instead).
    static void dispatcher();
    static void stop();
};

#endif
