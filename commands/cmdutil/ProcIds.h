// Job and step identifiers from a command line, and their split into the
// text lists of steps and of whole jobs that a query filter carries.
#ifndef QV_COMMANDS_CMDUTIL_PROC_IDS_H
#define QV_COMMANDS_CMDUTIL_PROC_IDS_H

// One identifier: `cluster` the job number (0 ends a list of identifiers),
// `proc` the step number (-1: the whole job), `from_host` a malloc'd copy of
// the submitting host's name, owned by the list that holds the entry.
typedef struct {
    int cluster;
    int proc;
    char* from_host;
} PROC_ID;

// Reads the words at the cursor as identifiers ("host.job" or
// "host.job.step") into a new list ended by cluster 0, which the caller
// releases with FreeProcIds. GetProcs2 cuts each word at its first '@'
// (what follows names a cluster), stops at the first word that begins with
// '-' (the cursor left on it) and counts the identifiers; GetProcs reads
// every word to the end. A word that is no identifier prints 2512-232 and
// gives 0 with the list null; so does a job number of 0, which would end
// the list early. 1 on success (an empty list when there is no word).
int GetProcs(char*** cursor, PROC_ID** list);
int GetProcs2(char*** cursor, PROC_ID** list, int* count);

// The identifiers up to the one whose cluster is 0, as texts: "host.job"
// into the job list for a whole job, "host.job.step" into the step list for
// a step; identifiers with a job number below 1, a step below -1 or no host
// (or one over 255 characters) are passed over. Both lists are
// NULL-terminated malloc'd arrays of malloc'd texts (null first, and null
// on failure). 1 on success, 0 when there is nothing to split or memory ran
// out (2512-010).
int CreateSteplistJoblist(char*** steps, char*** jobs, PROC_ID* ids);
int CreateSteplistJoblist2(char*** steps, char*** jobs, PROC_ID* ids, int* stepCount,
                           int* jobCount);

// Frees the hosts and the list.
void FreeProcIds(PROC_ID* list);

#endif
