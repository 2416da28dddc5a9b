// The process's signal routing, shared by Thread's signal members, the signal
// thread and the single-threaded signal events.
#ifndef QV_QVRAPI_SIGNAL_TABLE_H
#define QV_QVRAPI_SIGNAL_TABLE_H

#include "thread/Thread.h"

namespace SignalTable {

bool valid(int sig);
// The handler given with Thread::register_signal_handler, or null.
SignalHandler handler(int sig);
// Marks sig pending from a signal handler (async-signal-safe) and wakes the
// dispatcher through the signal pipe.
void notePending(int sig);
// Takes the pending mark of sig: true when it was set.
bool takePending(int sig);
// The signal pipe's ends, made on first use; -1 when it cannot be made.
int readEnd();
int writeEnd();

}  // namespace SignalTable

#endif
