// Points at which a test can hold the daemon's thread that reaches them, so
// that it can kill or stop the daemon at that exact moment. The points are
// named in the environment variable QV_SCHEDD_HOLD_AT (names separated by
// commas), read once; with it unset every point costs one load. A thread
// that reaches a named point logs "HOLD: <point> reached." and waits there
// until the shutdown begins (releaseHolds) or HOLD_LIMIT_MS have passed,
// its configuration holds given up, then logs "HOLD: <point> released."
// and goes on. Every worker thread has a point named as the thread, at its
// start (ScheddWorkers).
#ifndef QV_SCHEDD_HOLD_POINT_H
#define QV_SCHEDD_HOLD_POINT_H

namespace HoldPoint {

enum { HOLD_LIMIT_MS = 60000 };

// Holds the calling thread when `point` is named. A point that the
// shutdown is to outwait is reached with no lock that the shutdown takes.
void reach(const char* point);
// Lets every held thread go on, and no later one stop.
void releaseHolds();

}  // namespace HoldPoint

#endif
