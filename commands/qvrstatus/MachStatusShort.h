// The short record of one machine: the flat texts and numbers every short
// machine listing prints, read from a machine of the resource manager's
// answer, and the order the listings sort them in.
#ifndef QV_COMMANDS_QVRSTATUS_MACH_STATUS_SHORT_H
#define QV_COMMANDS_QVRSTATUS_MACH_STATUS_SHORT_H

#include "util/String.h"

class QvrHandle;

typedef struct {
    char* name;
    int schedd_avail;     // 0 when the job-queue daemon is down
    int startd_avail;     // 0 when the start daemon's state is "Down"
    char* schedd_state;   // "Avail", "Drained", ..., "Down" or "Unknown"
    int schedd_jobq;      // job steps in the job-queue daemon's queue
    int jobs_scheduled;   // running, pending, starting and remove-pending steps
    char* startd_state;
    int startd_jobs_running;
    double load_avg;      // never negative
    int kbd_idle;         // at most 9999
    char* arch;
    char* op_sys;
    int f_switch_windows;
    long long virt_mem;   // kilobytes
    long long real_mem;   // megabytes
    long long exe_disk;   // kilobytes
    int max_tasks;
    int cpus;
    int custom_metric;
    char* consumable_res;
    char* cluster_name;
    char* mcms;
    char* rset_sup_type;
    int supernode;
} MACH_STATUS_SHORT;

// Fills `record` from `machine`, an object of a machines query on `handle`;
// texts already in the record are freed first.
void CreateMachStatusShort(QvrHandle* handle, void* machine, MACH_STATUS_SHORT* record, string cluster_name);

// The listings' order: by architecture, then operating system, when both
// records have one, then by name.
int Name_Comp(const void* a, const void* b);
// Sorts `count` record pointers with `compare`, a merge that only ever
// compares elements of the array, so a comparator that is no strict order
// still leaves every record in it.
void sortRecords(MACH_STATUS_SHORT** records, int count, int (*compare)(const void*, const void*));

#endif
