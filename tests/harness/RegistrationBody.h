// The body of the resource manager's registration order to a job-queue
// daemon (a test tool): the outside schedulers' registrations in the list's
// compact coding, then the action (0 replace, 1 add, 2 remove).
#ifndef QV_TESTS_HARNESS_REGISTRATION_BODY_H
#define QV_TESTS_HARNESS_REGISTRATION_BODY_H

#include <string>
#include <vector>

#include "FakeRecord.h"

namespace qvharness {

struct RegistrationEntry {
    std::string scheduler_id;
    std::string host;
    int port;
};

// `with_action` false: the list alone, a body cut before its action.
Body registrationBody(const std::vector<RegistrationEntry>& registrations, int action,
                      bool with_action = true);

}  // namespace qvharness

#endif
