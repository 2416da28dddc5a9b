// qvrqueue's columns and its three tables: the standard one (its rows kept
// and printed sorted by state once all are in), the -f table of chosen
// categories and the -r raw lines.
#ifndef QV_COMMANDS_QVRQUEUE_JOB_COLUMNS_H
#define QV_COMMANDS_QVRQUEUE_JOB_COLUMNS_H

#include <ctime>

#include "DisplayRecords.h"
#include "cmdutil/DisplayRecord.h"

enum DispSpecs {
    DSP_STD_STEP_ID = 0,
    DSP_STD_OWNER,
    DSP_STD_QUEUE_DATE,
    DSP_STD_STATUS,
    DSP_STD_CLASS,
    DSP_STD_HOST_NAME,
    DSP_CAT_JOB_NAME,
    DSP_CAT_STEP_NAME,
    DSP_CAT_STEP_ID,
    DSP_CAT_OWNER,
    DSP_CAT_STATUS,
    DSP_CAT_QUEUE_DATE,
    DSP_CAT_DISPATCH_DATE,
    DSP_CAT_START_DATE,
    DSP_CAT_COMPLETION_DATE,
    DSP_CAT_HOLD_DATE,
    DSP_CAT_COMPLETION_CODE,
    DSP_CAT_VIRT_IM_SIZE,
    DSP_CAT_JOB_TYPE,
    DSP_CAT_NUM_HOSTS_ALLOC,
    DSP_CAT_NUM_USER_WIN_ALLOC,
    DSP_CAT_CLASS,
    DSP_CAT_LL_GROUP,
    DSP_CAT_UNIX_GROUP,
    DSP_CAT_ACCT_NUM,
    DSP_CAT_HOST_NAME,
    DSP_LAST_SPEC,
};

// The categories of -f and -r: code 2^i is shown in column 6 + i.
enum FormatSpecs {
    QRY_JOB_NAME = 1,
    QRY_STEP_NAME = 2,
    QRY_STEP_ID = 4,
    QRY_OWNER = 8,
    QRY_STATUS = 16,
    QRY_QUEUE_DATE = 32,
    QRY_DISPATCH_DATE = 64,
    QRY_START_DATE = 128,
    QRY_COMPLETION_DATE = 256,
    QRY_HOLD_DATE = 512,
    QRY_COMPLETION_CODE = 1024,
    QRY_VIRT_IM_SIZE = 2048,
    QRY_JOB_TYPE = 4096,
    QRY_NUM_HOSTS_ALLOC = 8192,
    QRY_NUM_USER_WIN_ALLOC = 16384,
    QRY_CLASS = 32768,
    QRY_LL_GROUP = 65536,
    QRY_UNIX_GROUP = 131072,
    QRY_ACCT_NUM = 262144,
    QRY_HOST_NAME = 524288,
};

enum ShowTypes { SHOW_HEADER = 1, SHOW_SEPARATOR = 2, SHOW_INFO = 4, SHOW_SIZING = 8 };

extern DISPLAY_RECORD dispRecs[DSP_LAST_SPEC + 1];

// One row of the standard table, kept until the rows are printed.
typedef struct {
    int sort_key1;
    time_t sort_key2;  // the job's queue date
    char* status_line;
} QVQ_STATUS_LINE;

void init_default_disp_recs();
// A category name (without its '%'): 0 and its code, -1 and code -1 for a
// name not in the table, -2 and the code when it is among `codes` already.
int CheckUserFormat(char* name, int* codes, int count, int* code);

// The standard table: header, separator, a row (kept, not printed) or,
// for sizing, the widening of the id, owner and class columns.
void DisplayStepStandard(int type, QVQ_STEP* step, int minor);
// The -f table over the codes in their order.
void Display_F_Format(int type, QVQ_STEP* step, int* codes, int count);
// One -r line of the step.
void Display_R_Format(QVQ_STEP* step, int* codes, int count);

// Whether standard rows are kept.
bool haveQueryStatusLines();
// Prints the kept rows: greater sort key first, then the older job.
void DisplayQueryStatusLines();
int Comp_QS_Lines(const void* a, const void* b);
// Frees the kept rows.
void freeQueryStatusLines();

#endif
