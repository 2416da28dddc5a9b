// Where a spool move hears each job's outcome: a listener of the API
// process on a free port of its machine's address, served from the
// process's loop, taking a daemon's result (RemoteReturnCmd carrying a
// MoveSpoolReturnData) only from the target host's machine on a daemon's
// credential. Anyone else's result is refused unanswered and changes
// nothing, since a forged "moved" would delete a job's records from the
// failed spool. One per call, on the caller's thread.
#ifndef QV_QVRAPI_API_MOVESPOOL_MOVE_SPOOL_RESULTS_H
#define QV_QVRAPI_API_MOVESPOOL_MOVE_SPOOL_RESULTS_H

#include <map>
#include <memory>
#include <string>

class CommandTable;
class InetListenInfo;
class Machine;

struct MoveSpoolOutcome {
    int rc = -1;
    int delete_job = 0;
    std::string message;
};

class MoveSpoolResults {
public:
    // Results are taken from `target` only.
    explicit MoveSpoolResults(Machine* target);
    ~MoveSpoolResults();
    MoveSpoolResults(const MoveSpoolResults&) = delete;
    MoveSpoolResults& operator=(const MoveSpoolResults&) = delete;

    // Opens the listener; false with the reason in `why`.
    bool open(std::string& why);
    int port() const;

    // Serves the listener until the outcome of `job_id` has come (true) or
    // `seconds` have passed (false).
    bool wait(const std::string& job_id, int seconds, MoveSpoolOutcome& outcome);

    // The handler's entry: a result from `from`; false when refused.
    bool take(Machine* from, const std::string& job_id, const MoveSpoolOutcome& outcome);

private:
    Machine* target;  // the registry's
    std::unique_ptr<CommandTable> table;
    std::unique_ptr<InetListenInfo> listener;
    std::map<std::string, MoveSpoolOutcome> arrived;
    std::string awaited;
};

#endif
