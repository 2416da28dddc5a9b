// The job command file parser and its verifier. Parsing a job command file
// into a job is the submission side's work, which this repository does not
// hold: the built-in forms log the framework's NOT IMPLEMENTED line and
// answer -1. A program or test that has a parser installs it once, before
// any call, through installJobCommandFileParser.
#ifndef QV_JOB_JOB_COMMAND_FILE_PARSER_H
#define QV_JOB_JOB_COMMAND_FILE_PARSER_H

class Job;
class QvConfig;
class QvError;

// Parses the job command file `path` into a new job (*job, the caller's);
// errors go to *error (the caller's, may stay null). 0 on success, else the
// parser's non-zero result.
int qvparseM(const char* path, Job** job, int a, int b, int kind, int c, int jobid,
             const char* schedd_host, QvConfig* config, QvError** error, int d,
             const char* submit_cwd, const char* executable_name, int remote_submission);
// Checks a parsed job against the configuration. 0 when it may run here.
int qvparseV(Job* job, QvConfig* config, QvError** error, int flags);

typedef int (*JobCommandFileParse)(const char*, Job**, int, int, int, int, int, const char*,
                                   QvConfig*, QvError**, int, const char*, const char*, int);
typedef int (*JobCommandFileVerify)(Job*, QvConfig*, QvError**, int);
// Null puts the built-in form back.
void installJobCommandFileParser(JobCommandFileParse parse, JobCommandFileVerify verify);

#endif
