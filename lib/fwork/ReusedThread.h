// What a framework thread that serves one job after another (a listener's
// connection thread, a queue's sender) does between jobs, so that each job
// starts as it would on a thread of its own: what the last one left held
// is given up as a thread's end gives it up. Calling thread only.
#ifndef QV_FWORK_REUSED_THREAD_H
#define QV_FWORK_REUSED_THREAD_H

class ReusedThread {
public:
    // Gives up the global control lock and every hold on the configuration
    // lock, and undoes every effective identity switch still open; what was
    // left open besides the control lock is logged with `job`.
    static void endJob(const char* job);
};

#endif
