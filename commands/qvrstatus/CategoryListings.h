// The listings of chosen categories: the -f table and the -r lines, over
// the '%' keys of qvrstatus's category table.
#ifndef QV_COMMANDS_QVRSTATUS_CATEGORY_LISTINGS_H
#define QV_COMMANDS_QVRSTATUS_CATEGORY_LISTINGS_H

#include "MachStatusShort.h"

enum UserFormatFlags {
    STATUS_MACHINE_NAME = 1,
    STATUS_SCHEDD_AVAIL = 2,
    STATUS_STARTD_AVAIL = 4,
    STATUS_SCHEDD_STATE = 8,
    STATUS_STARTD_STATE = 16,
    STATUS_JOBS_INQ = 32,
    STATUS_JOBS_DISPATCH = 64,
    STATUS_LOAD_AVERAGE = 128,
    STATUS_KBDD_IDLE = 256,
    STATUS_OP_SYS = 512,
    STATUS_ARCHITECTURE = 1024,
    STATUS_FREE_WINDOWS = 2048,  // no key selects it
    STATUS_VIRT_MEMORY = 4096,
    STATUS_REAL_MEMORY = 8192,
    STATUS_AVAIL_DISK = 16384,
    STATUS_NO_OF_CPUS = 32768,
    STATUS_CUSTOM_METRIC = 65536,
};

// The room of the command's category list.
enum { USER_FORMAT_CAPACITY = 32 };

// One key of the table (case matters): 0 and its code, -1 (code -1) for an
// unknown key, -2 when the code is among the `count` codes so far.
int CheckUserFormat(char* key, int* codes, int count, int* code);

// The -f table: SHOW_SIZING widens the name column, SHOW_HEADER prints the
// titles, SHOW_INFO one row; one cell per code, left-aligned.
void DisplayUser_F_Format(int show, int* codes, int count, MACH_STATUS_SHORT* record);
// One -r line: the values joined by "!"; nothing for a null record.
void DisplayUser_R_Format(int* codes, int count, MACH_STATUS_SHORT* record);

#endif
