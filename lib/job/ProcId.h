// A job or step id taken apart: "host.cluster" names a job,
// "host.cluster.proc" one of its steps. The host may itself hold dots; the
// numbers are the last one or two parts.
#ifndef QV_JOB_PROC_ID_H
#define QV_JOB_PROC_ID_H

#include <memory>

#include "util/String.h"

struct ProcId {
    string host;
    int cluster = -1;
    int proc = -1;  // -1: the id names the whole job

    bool namesJob() const { return proc == -1; }
    // "host.cluster", the id of the job either form belongs to.
    string jobId() const;
};

// Null for a text that is no id (no host, a part that is not a number, a
// negative number).
std::unique_ptr<ProcId> ConvertToProcId(const string& id);

#endif
