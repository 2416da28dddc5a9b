// The body of an outside scheduler's step start (217) to a job-queue daemon
// (a test tool): the start parameters for `step_id` with `flag` and the
// assignment `resource`, as one element.
#ifndef QV_TESTS_HARNESS_STEP_START_BODY_H
#define QV_TESTS_HARNESS_STEP_START_BODY_H

#include <string>

#include "FakeRecord.h"
#include "job/QvrStepResource.h"

namespace qvharness {

Body stepStartBody(const std::string& step_id, const qvr_job_step_resouce& resource, int flag = 0);

}  // namespace qvharness

#endif
