// The summary after the machine listings of the whole cluster: machines,
// queued jobs and running tasks per architecture and operating system, the
// resource manager that answered, and the configured machines compared with
// the reported ones.
#ifndef QV_COMMANDS_QVRSTATUS_MACHINE_SUMMARY_H
#define QV_COMMANDS_QVRSTATUS_MACHINE_SUMMARY_H

#include "MachStatusShort.h"
#include "fwork/Vector.h"
#include "util/String.h"

class QvCluster;
class QvMachine;

// One configured machine, in the order of the cluster's machine list.
typedef struct {
    char* name;
    int schedd_avail;
    int startd_avail;
    int submit_only;
    int schedd_jobq;
    int startd_jobs_running;  // not filled
    int resd_present;         // 1 once the resource manager reported it
} MACH_STATUS_SUMMARY;

// One architecture and operating system pair; entry 0 is "Unknown Arch".
typedef struct {
    char* arch_opsys;
    int machine_total;
    int schedd_jobq_total;
    int startd_jobs_running_total;
} ARCH_OPSYS_SUMMARY;

// The architecture table's entry count, which the command reads when it
// frees the table.
extern int arch_opsys_cur_len;

// A NULL-terminated table of the cluster's configured machines (a machine
// the registry does not hold yet is made).
MACH_STATUS_SUMMARY** CreateMachStatusSummary(QvCluster* cluster);
// Marks the record's machine reported, or adds its name to `unlisted`.
void UpdateMachStatusSummary(MACH_STATUS_SHORT* record, MACH_STATUS_SUMMARY** summary, Vector<string>& unlisted);
// Counts the machine under its architecture and operating system; the
// table (made on the first call) is handed back through `table`. 0.
int AppendToArchOpsysSummary(QvMachine* machine, ARCH_OPSYS_SUMMARY*** table);
void DisplaySummary(MACH_STATUS_SUMMARY** summary, ARCH_OPSYS_SUMMARY** table, Vector<string>& unlisted,
                    string& cluster_name, QvCluster* cluster);
// Frees both tables and their entries.
void freeSummaries(MACH_STATUS_SUMMARY** summary, ARCH_OPSYS_SUMMARY** table);

#endif
