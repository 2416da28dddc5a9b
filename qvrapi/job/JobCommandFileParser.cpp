/*
 * Forwards the parsing and verifying of job command files to functions installed at run time, so
 * callers link without the parser itself. Until installation both calls end in notImplemented with
 * -1.
 */
#include "job/JobCommandFileParser.h"

#include "util/NotImplemented.h"

namespace {
JobCommandFileParse installed_parse = nullptr;
JobCommandFileVerify installed_verify = nullptr;
}  // namespace

// Replaces both functions together; a null one brings back the notImplemented answer for its call.
// The pointers have no lock, so install before other threads parse.
void installJobCommandFileParser(JobCommandFileParse parse, JobCommandFileVerify verify) {
    installed_parse = parse;
    installed_verify = verify;
}

int qvparseM(const char* path, Job** job, int a, int b, int kind, int c, int jobid,
             const char* schedd_host, QvConfig* config, QvError** error, int d,
             const char* submit_cwd, const char* executable_name, int remote_submission) {
    if (installed_parse == nullptr) return notImplemented("qvparseM", -1);
    return installed_parse(path, job, a, b, kind, c, jobid, schedd_host, config, error, d,
                           submit_cwd, executable_name, remote_submission);
}

int qvparseV(Job* job, QvConfig* config, QvError** error, int flags) {
    if (installed_verify == nullptr) return notImplemented("qvparseV", -1);
    return installed_verify(job, config, error, flags);
}
