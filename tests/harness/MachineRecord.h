// The job-queue daemon's machine record (19) as the central manager or the
// resource manager receives it: one opaque holding the machine's coding.
// A test tool; it reads the daemon's step counts, which a test of state
// changes checks (a migrating step, for one, is counted in no state).
#ifndef QV_TESTS_HARNESS_MACHINE_RECORD_H
#define QV_TESTS_HARNESS_MACHINE_RECORD_H

#include "FakeRecord.h"

namespace qvharness {

struct ScheddCounts {
    bool ok = false;  // false when the record does not decode
    int idle = 0, pending = 0, starting = 0, running = 0;
};

// The counts of a journaled 19, decoded with the library.
ScheddCounts scheddCountsOf(const Received& record);

}  // namespace qvharness

#endif
