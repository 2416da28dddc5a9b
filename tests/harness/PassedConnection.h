// The test's own form of a start daemon's passed connection: connects to a
// starter's descriptor-passing socket as the calling process (root in the
// starter tests), writes the command word and passes one end of a new
// socket pair, and hands the test the other end, on which it writes the
// request and reads the starter's or the task's answers itself.
#ifndef QV_TESTS_HARNESS_PASSED_CONNECTION_H
#define QV_TESTS_HARNESS_PASSED_CONNECTION_H

#include <string>

namespace qvharness {

// The kept end (the caller closes it), or -1 when the socket at `path`
// could not be reached.
int passConnection(const std::string& path, int word);

}  // namespace qvharness

#endif
