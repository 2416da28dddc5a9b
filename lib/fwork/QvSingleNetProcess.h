// The process object of a single-threaded program (the starter, the user
// proxy, the configurator, the API processes): main runs the same start-up
// hooks as a daemon's and returns, so the program goes on with its own work.
// No signal thread runs; the signals its set_sigs registers are dispatched
// by the program (SignalEvents) to the hooks below, and its listeners are
// served by the same loop (SingleThread::dispatcher). Its machine queues
// deliver in the caller's thread: a transaction has been sent, with its
// retries, when queueing it returns.
#ifndef QV_FWORK_QV_SINGLE_NET_PROCESS_H
#define QV_FWORK_QV_SINGLE_NET_PROCESS_H

#include "fwork/QvNetProcess.h"

class QvSingleNetProcess : public QvNetProcess {
public:
    explicit QvSingleNetProcess(int daemon_flag = 2);
    ~QvSingleNetProcess() override;

    // initialize, config, init_printer, init_userid, set_sigs, startThreads
    // (the configuration lock held shared meanwhile); returns 0, or the
    // nonzero result of initialize.
    int main(int argc, char** argv) override;
    // Registers SIGHUP, SIGINT, SIGQUIT and SIGTERM with the handlers
    // below; SIGPIPE is ignored.
    void set_sigs() override;
    // The handler of every signal a single-threaded process registers: calls
    // the process object's hook of that signal.
    static void handleSignal(int sig);
    // No thread: the listener is served from the process's loop
    // (SingleThread::dispatcher, ListenInfo::serveOnLoop).
    int enableStreamConnection(ListenInfo* info) override;
};

#endif
