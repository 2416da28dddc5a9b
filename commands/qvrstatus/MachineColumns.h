// The columns of qvrstatus's tables and their defaults, the width flags the
// records set, and the passes every table is printed in.
#ifndef QV_COMMANDS_QVRSTATUS_MACHINE_COLUMNS_H
#define QV_COMMANDS_QVRSTATUS_MACHINE_COLUMNS_H

#include "MachStatusShort.h"
#include "cmdutil/DisplayRecord.h"

// What one call of a display operation does: measure only (SHOW_SIZING),
// print the header, a separator, or one row.
enum ShowTypes { SHOW_HEADER = 1, SHOW_SEPARATOR = 2, SHOW_INFO = 4, SHOW_SIZING = 8 };

enum DispSpecs {
    DSP_STD_MACHINE_NAME = 0,
    DSP_STD_SCHEDD_AVAIL,
    DSP_STD_JOBS_INQ,
    DSP_STD_JOBS_DISPATCH,
    DSP_STD_STARTD_STATE,
    DSP_STD_LOAD_AVERAGE,
    DSP_STD_KBDD_IDLE,
    DSP_STD_ARCHITECTURE,
    DSP_STD_OP_SYS,
    DSP_STD_SUPER_NODE,
    DSP_CR_MACHINE_NAME,
    DSP_CR_CONSUMABLE_RES,
    DSP_CAT_MACHINE_NAME,
    DSP_CAT_SCHEDD_AVAIL,
    DSP_CAT_STARTD_AVAIL,
    DSP_CAT_SCHEDD_STATE,
    DSP_CAT_STARTD_STATE,
    DSP_CAT_JOBS_INQ,
    DSP_CAT_JOBS_DISPATCH,
    DSP_CAT_JOBS_RUNNING,
    DSP_CAT_LOAD_AVERAGE,
    DSP_CAT_KBDD_IDLE,
    DSP_CAT_OP_SYS,
    DSP_CAT_ARCHITECTURE,
    DSP_CAT_VIRT_MEMORY,
    DSP_CAT_REAL_MEMORY,
    DSP_CAT_AVAIL_DISK,
    DSP_CAT_NO_OF_CPUS,
    DSP_CAT_CUSTOM_METRIC,
    // 29 to 57: the cluster, machine group and supernode listings' columns
    // (ClusterListings.cpp, SupernodeListings.cpp).
    DSP_LAST_SPEC = 58
};

extern DISPLAY_RECORD dispRecs[DSP_LAST_SPEC];

// Entries 0 to 28 at their defaults and the width variants the flags ask
// for; entry 9 only with -T.
void init_default_disp_recs();

// Sets ShortFormat_wide when a queue passes 9999 steps or 999 dispatched.
void Set_ShortFormat_Flags(MACH_STATUS_SHORT** records, int count);
// Sets the -f listing's wide memory, disk and load flags.
void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** records, int count);

// The short form of a state text (static); "(???)" for null or unknown.
const char* ShortenState(const char* state);

// The column's title from the catalog, the column widened to it.
const char* columnTitle(DISPLAY_RECORD* record);
// Prints one header or row line (set 16, number 6).
void printTableLine(const string& line);

// The standard machine listing.
void DisplayShortFormat(int show, MACH_STATUS_SHORT* record);

#endif
