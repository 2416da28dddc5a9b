// The job queue summary of -S: one line of step counts per user, class or
// group, then the total.
#ifndef QV_COMMANDS_QVRQUEUE_JOB_SUMMARY_LISTING_H
#define QV_COMMANDS_QVRQUEUE_JOB_SUMMARY_LISTING_H

class QvrHandle;

// `rows` holds `count` JobSummary objects of a query on `handle`; with
// `minor` QRY_TOTAL only the total is printed. A value that cannot be read
// counts 0 (a name, the empty text).
void DisplayJobSummaryInfo(QvrHandle* handle, void** rows, int count, int minor);

#endif
