// The daemon's worker threads (a job's or a step's end, a store of a step,
// the tracker, the vacates, ...) start through here, as Thread::start would
// start them, so that the shutdown can close the door on new ones and wait
// for those that run before it frees the records they use.
#ifndef QV_SCHEDD_SCHEDD_WORKERS_H
#define QV_SCHEDD_SCHEDD_WORKERS_H

#include "thread/Thread.h"

namespace ScheddWorkers {

// As Thread::start; Thread::NOT_STARTED (nothing run, nothing logged) once
// close() has been called.
int start(ThreadAttrs& attrs, void (*fn)(void*), void* arg, int control, const char* name);
int start(ThreadAttrs& attrs, void (*fn)(void*, void*), void* arg1, void* arg2, int control,
          const char* name);
int start(void (*fn)(void*), void* arg, int control, const char* name);
int start(void (*fn)(void*, void*), void* arg1, void* arg2, int control, const char* name);
int start(void (*fn)(int, char**), int argc, char** argv, int control, const char* name);

// No worker starts from now on.
void close();
// Waits until no worker runs, at most `ms` milliseconds of the real clock:
// false when some still run then.
bool waitIdle(int ms);
// Workers running now.
int running();

}  // namespace ScheddWorkers

#endif
