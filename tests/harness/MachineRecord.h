// The job-queue daemon's machine record (19) as the central manager or the
// resource manager receives it: one opaque holding the machine's coding.
// A test tool: it codes the record a fake job-queue daemon sends, and reads
// the daemon's step counts back, which a test of state changes checks (a
// migrating step, for one, is counted in no state).
#ifndef QV_TESTS_HARNESS_MACHINE_RECORD_H
#define QV_TESTS_HARNESS_MACHINE_RECORD_H

#include <string>
#include <vector>

#include "FakeRecord.h"

class QvMachine;

namespace qvharness {

struct ScheddCounts {
    bool ok = false;  // false when the record does not decode
    int idle = 0, pending = 0, starting = 0, running = 0;
};

// What a fake job-queue daemon reports of itself.
struct ScheddReport {
    int state = 0;  // the daemon's state (0 running, 2 draining, ...)
    int fenced = 0;
    int runs_here = 1;
    int total_jobs = 0, pending = 0, remove_pending = 0, starting = 0, running = 0;
};

// A job-queue daemon's own machine record as it codes it for us (the
// opaque's bytes, record marks and all); empty when it could not be coded.
std::vector<unsigned char> machineRecord(const std::string& host, const ScheddReport& report);
std::vector<unsigned char> machineRecord(const std::string& host, int state, int fenced = 0);
// Sets the job-queue daemon's values of `report` on `machine`. A machine
// record carries every value of the machine, so a record another daemon
// sends carries these too, as that daemon last knew them.
void setScheddValues(QvMachine& machine, const ScheddReport& report);

// The counts of a journaled 19, decoded with the library.
ScheddCounts scheddCountsOf(const Received& record);

}  // namespace qvharness

#endif
