// A job history file read back with the library's record stream (a test
// tool): each record is one ended step's job, holding that step alone,
// coded under the route word 0x27000000.
#ifndef QV_TESTS_HARNESS_JOB_HISTORY_READER_H
#define QV_TESTS_HARNESS_JOB_HISTORY_READER_H

#include <string>
#include <vector>

namespace qvharness {

struct HistoryRecord {
    std::string job;                 // the job's id
    std::vector<std::string> steps;  // its steps' ids (one in a daemon's record)
    std::string state;               // the first step's state name ("COMPLETED")
    int exit_status = 0;             // the first step's, as the start daemon reported it
};

// The records of the file at `path` up to the first that cannot be read
// (none when the file cannot be opened).
std::vector<HistoryRecord> readJobHistory(const std::string& path);

}  // namespace qvharness

#endif
