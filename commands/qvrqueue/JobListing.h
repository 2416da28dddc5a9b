// The job listings' driver: the records of a query's jobs, each step
// counted by state and listed in the chosen form, and the trailer.
#ifndef QV_COMMANDS_QVRQUEUE_JOB_LISTING_H
#define QV_COMMANDS_QVRQUEUE_JOB_LISTING_H

class Job;

// `jobs` holds `count` jobs (NULL-terminated); `codes` the -f or -r
// categories.
void DisplayJobInfo(Job** jobs, int count, int* codes, int ncodes, int major, int minor, int medium);
// A job's command file after its banner. No option calls it.
void DisplayUsersJCF(Job* job);

#endif
