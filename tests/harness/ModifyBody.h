// The body of a central manager's change of steps (35) to a job-queue
// daemon (a test tool): the modify parameters naming `steps`, with each
// operation code and its value (taken over; null sends none, and no later
// value either), as one element.
#ifndef QV_TESTS_HARNESS_MODIFY_BODY_H
#define QV_TESTS_HARNESS_MODIFY_BODY_H

#include <string>
#include <utility>
#include <vector>

#include "FakeRecord.h"

class Element;

namespace qvharness {

Body modifyBody(const std::vector<std::string>& steps, const std::vector<std::pair<int, Element*>>& operations);

}  // namespace qvharness

#endif
