// One run of a checkpoint-product helper as a master user process, on the
// calling thread: start, listing, output, exit and unlisting. The helper's
// standard output and error are read together until both end, so a helper
// that fills one pipe while the master waits on the other never blocks;
// standard error is kept up to KEPT_STDERR bytes (the rest is read and
// dropped).
#ifndef QV_MASTER_HELPER_RUN_H
#define QV_MASTER_HELPER_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "util/String.h"

class Master;
class MasterUserStsnCheckpointProcess;

struct HelperRun {
    enum { OUTPUT_PIECE = 8192, KEPT_STDERR = 64 * 1024 };

    // The start failed: start_errno says why, nothing else is set.
    bool started = false;
    int start_errno = 0;
    int wait_status = 0;
    bool soft_limit = false;  // the process's flag when it was unlisted
    std::string kept_stderr;
    // The first read of standard output that failed (0: none).
    int output_errno = 0;

    int exitCode() const { return (wait_status >> 8) & 0xff; }
    int termSignal() const { return wait_status & 0x7f; }
    int coreDump() const { return wait_status & 0x80; }
};

// Called with each piece of standard output as it is read (at most
// OUTPUT_PIECE bytes).
typedef std::function<void(const char* piece, size_t length)> OutputPiece;

// Runs `process` (the caller holds a reference; the run takes the list's
// own) as `path` with `argv`. With `stsn_log` the child gets QV_STSN_LOG
// under `log_dir`. Standard error is logged line by line as "<label>: line".
HelperRun runHelper(Master& master, MasterUserStsnCheckpointProcess* process, const string& path,
                    const std::vector<std::string>& argv, bool stsn_log, const string& log_dir,
                    const char* label, const OutputPiece& on_output);

#endif
