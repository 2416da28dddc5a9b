// -w: the CPU and memory figures of running steps, asked of the start
// daemon of each machine a step runs on.
#ifndef QV_COMMANDS_QVRQUEUE_QRM_STAT_LISTING_H
#define QV_COMMANDS_QVRQUEUE_QRM_STAT_LISTING_H

class Job;
class QrmStat;

// One block per running step of `jobs` (NULL-terminated), one host block
// per machine of the step. A start daemon that cannot be reached or a
// query that fails sets the exit code to 1 and the walk goes on. 0, or -1
// for a null list or a statistics query that cannot be set up.
int ProcessJobsForQrmStat(Job** jobs);
// -w -h host step: the first step of `steps` asked of the first host's
// start daemon; the query's result.
int ProcessQrmStat(char** hosts, char** steps);
// The figures of `stat` under `host`; -1 and nothing printed for null.
int DisplayQrmStatInfo(const char* host, QrmStat* stat);

#endif
