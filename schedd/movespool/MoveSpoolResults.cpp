/*
 * Builds the message texts that report how a spool move went for a job. Each function has
 * dprintfToBuf fill a local string from a catalog set and number, with the English text beside
 * them as the built-in wording, and returns that string. The functions share only the command name
 * and can be called in any order. The arguments must keep the order the placeholders count on, in
 * the catalog's text as well as here.
 */
#include "MoveSpoolResults.h"

#include "util/Dprintf.h"

namespace {
const char* const COMMAND = "qvrmovespool";
}

// The success text carries neither the command name nor a message number. Its id is the resource
// manager's form, such as hostF.5@hostA for job hostF.5 now managed on hostA.
string moveSpoolMovedText(const string& resmgr_job_id) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 59, 2, "The records for job %1$s were successfully transferred.\n",
                 resmgr_job_id.c_str());
    return text;
}

string moveSpoolDrainedText(const string& host) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 59, 7,
                 "%1$s: 2512-726 The Quivr_schedd on host %2$s is in the drained state.\n", COMMAND, host.c_str());
    return text;
}

string moveSpoolDuplicateText(const string& host, const string& job_id) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 59, 11,
                 "%1$s: 2512-731 The Quivr_schedd on host %2$s is already managing a job that has the same job "
                 "identifier as job %3$s.\n",
                 COMMAND, host.c_str(), job_id.c_str());
    return text;
}

// The prefix is its own argument, so one catalog entry serves both forms: with the flag the text
// starts "qvrmovespool: 2539-843", without it the prefix is empty and the text starts "2539-843".
string moveSpoolJobLostText(const string& job_id, bool with_command_name) {
    string prefix;
    if (with_command_name) prefix.sprintf("%s: ", COMMAND);
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 57, 18,
                 "%s2539-843 The Schedd cannot find the recently arrived job %s in the job tree. No further "
                 "processing of the job will occur.\n",
                 prefix.c_str(), job_id.c_str());
    return text;
}

string moveSpoolExecutablesText(const string& host, const string& job_id, const string& spool) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 59, 14,
                 "%1$s: 2512-727 The Quivr_schedd on host %2$s cannot receive the executables for job %3$s into "
                 "the spool directory %4$s.\n",
                 COMMAND, host.c_str(), job_id.c_str(), spool.c_str());
    return text;
}

string moveSpoolJcfFlagText(const string& host, const string& job_id) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 59, 9,
                 "%1$s: 2512-728 The Quivr_schedd on host %2$s cannot receive the user's job command file for "
                 "job %3$s.\n",
                 COMMAND, host.c_str(), job_id.c_str());
    return text;
}

// Set 9, number 59 is a different entry from the set 59, number 9 of moveSpoolJcfFlagText. Both
// texts show 2512-728, so only the wording tells which step failed.
string moveSpoolJcfText(const string& host, const string& job_id) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 9, 59,
                 "%1$s: 2512-728 The Schedd %2$s cannot receive the user's job command file for job %3$s.\n",
                 COMMAND, host.c_str(), job_id.c_str());
    return text;
}

string moveSpoolStoreText(const string& job_id) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 2, 188, "%1$s: 2512-373 Failure storing job %2$s in JobQueue.\n",
                 COMMAND, job_id.c_str());
    return text;
}

// Takes the failed daemon's host, whereas moveSpoolFencedText takes the host of the daemon that
// was to receive the job.
string moveSpoolNotFencedText(const string& failed_host) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 59, 10, "%1$s: 2512-730 The Quivr_schedd on host %2$s is not fenced.\n",
                 COMMAND, failed_host.c_str());
    return text;
}

string moveSpoolFencedText(const string& host) {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 59, 12, "%1$s: 2512-732 The Quivr_schedd on host %2$s is fenced.\n",
                 COMMAND, host.c_str());
    return text;
}

string moveSpoolHaltedText() {
    string text;
    dprintfToBuf(text, D_ALWAYS | D_CATALOG, 9, 11, "%1$s: 2512-200 Errors encountered, processing halted.\n",
                 COMMAND);
    return text;
}
