// A job-queue daemon's start order as one machine's start daemon receives
// it (a test tool): the body of a hierarchical communique (103) whose only
// destination is `machine`, carrying the start order of `step_id` with
// `job` in a job buffer, as the daemon codes it for machines of version 220
// and above. `originator` is the machine failure reports go to.
#ifndef QV_TESTS_HARNESS_START_ORDER_BODY_H
#define QV_TESTS_HARNESS_START_ORDER_BODY_H

#include <string>

#include "FakeRecord.h"

class Job;

namespace qvharness {

// Empty when the job does not code.
Body startOrderBody(Job& job, const std::string& step_id, const std::string& originator,
                    const std::string& machine);

}  // namespace qvharness

#endif
