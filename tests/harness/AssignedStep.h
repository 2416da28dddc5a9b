// The step as the central manager sends it back in its start order (3), a
// test tool: the machines in the step's machine-status set in order, master
// first, and one node whose master task has one instance per machine, its
// first on `master` (the list's first when empty), dispatched `dispatch`.
#ifndef QV_TESTS_HARNESS_ASSIGNED_STEP_H
#define QV_TESTS_HARNESS_ASSIGNED_STEP_H

#include <ctime>
#include <string>
#include <vector>

class Step;

namespace qvharness {

// The caller holds the one reference ("assignedStep").
Step* assignedStep(const std::string& step_id, const std::vector<std::string>& machines,
                   const std::string& master = "", time_t dispatch = time(nullptr));

}  // namespace qvharness

#endif
