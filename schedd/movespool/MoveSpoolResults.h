// The texts of the results a spool move sends for each job, from the
// catalog (set, number) with their built-in text. The command name is the
// move command's, whose result they are.
#ifndef QV_SCHEDD_MOVE_SPOOL_RESULTS_H
#define QV_SCHEDD_MOVE_SPOOL_RESULTS_H

#include "util/String.h"

// "The records for job ... were successfully transferred." (59, 2)
string moveSpoolMovedText(const string& resmgr_job_id);
// This daemon is draining or drained (59, 7).
string moveSpoolDrainedText(const string& host);
// This daemon already manages a job of the same id (59, 11).
string moveSpoolDuplicateText(const string& host, const string& job_id);
// The job is not in the job tree after its insertion; with or without the
// command name in front (57, 18).
string moveSpoolJobLostText(const string& job_id, bool with_command_name);
// The executables (59, 14), the job command file flag (59, 9) and the job
// command file itself (9, 59) could not be received.
string moveSpoolExecutablesText(const string& host, const string& job_id, const string& spool);
string moveSpoolJcfFlagText(const string& host, const string& job_id);
string moveSpoolJcfText(const string& host, const string& job_id);
// The job cannot be stored (2, 188).
string moveSpoolStoreText(const string& job_id);
// The manager's answers: the failed daemon is not fenced (59, 10), this
// daemon is fenced (59, 12), anything else (9, 11).
string moveSpoolNotFencedText(const string& failed_host);
string moveSpoolFencedText(const string& host);
string moveSpoolHaltedText();

#endif
