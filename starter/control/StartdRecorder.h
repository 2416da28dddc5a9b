// A test program's stand-in for the start daemon: linked instead of the
// starter's own enqueueToStartd, it records each transaction the starter
// sends (its code, and a status report's step state) and answers `answer`.
#ifndef QV_STARTER_STARTD_RECORDER_H
#define QV_STARTER_STARTD_RECORDER_H

#include <string>
#include <vector>

namespace enqueued {
// "117", "63 COMPLETED", ... in the order they were sent.
extern std::vector<std::string> sent;
extern int answer;  // Starter::ReturnCode_t
}  // namespace enqueued

#endif
