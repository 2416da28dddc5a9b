// The long record of one machine: every value qvrstatus -l prints of it,
// read from a machine of the resource manager's answer, its configuration
// and, for a region's active manager, the region's heartbeat values.
#ifndef QV_COMMANDS_QVRSTATUS_LONG_MACH_STATUS_LONG_H
#define QV_COMMANDS_QVRSTATUS_LONG_MACH_STATUS_LONG_H

#include "util/String.h"

class QvCluster;
class QvMachine;
class QvRegion;
class QvrHandle;

typedef struct {
    char* name;
    int startd_jobs_running;  // not filled
    int schedd_avail;
    int startd_avail;
    char* startd_state;
    char* op_sys;
    char* arch;
    int f_switch_windows;  // not filled
    char* full_name;
    char* start_expr;
    char* suspend_expr;
    char* continue_expr;
    char* vacate_expr;
    char* kill_expr;
    char* machine_mode;
    char* mach_prio;  // not filled
    char* sys_prio;   // not filled
    long long virt_mem;  // kilobytes
    int entered_cur_state;
    long long exe_disk;  // kilobytes
    int kbd_idle;        // at most 9999
    long long tmp;       // kilobytes
    double load_avg;     // never negative
    long long free_real_memory;  // megabytes
    long long pages_freed;
    long long pages_scanned;
    long long pages_paged_in;
    long long pages_paged_out;
    long long large_page_size;  // bytes
    long long large_page_count;
    long long large_page_free;
    long long total_real_mem;  // megabytes
    char* config_classes;
    char* avail_classes;     // not filled
    char* draining_classes;  // not filled
    char* drained_classes;   // not filled
    char* pool_list;
    char* switchConnectivity;
    char* adapter_list;
    char* feature_list;
    char* consumable_res;
    char* mcms;
    char* rset_sup_type;
    long long real_mem;  // megabytes
    int max_tasks;
    int max_dstg_tasks;  // a negative setting as 2147483647
    int prestarted_starters;
    int config_time_stamp;  // 0 while the start daemon is down
    int cpus;
    double speed;
    char* subnet;
    double master_mach_prio;
    int custom_metric;
    int schedd_running;
    int schedd_pending;
    int schedd_starting;
    int schedd_idle;
    int schedd_unexpanded;
    int schedd_held;
    int schedd_removed;
    int schedd_removed_pending;
    int schedd_completed;
    int dependent_notrun;  // -1, not printed
    int schedd_jobq;
    char* schedd_state;
    int time_stamp;
    char* step_ids;
    char* cluster_name;  // not printed
    char* smt_state;
    int adapter_heartbeat_interval;
    int adapter_heartbeat_retries;
    char* region;
    char* machine_group;
    int collective_groups;  // not printed
    char* topology_group;   // not printed
    char* island;
    char* supported_power_frequency;
    int current_power_frequency;  // kHz
    int energy_aware_enabled;
} MACH_STATUS_LONG;

// Fills `record` from `machine`, an object of a machines query on `handle`;
// texts already in the record are freed first. With `region` (the region
// the machine is the active manager of) the heartbeat values come from it.
void CreateMachStatusLong(QvMachine* machine, MACH_STATUS_LONG* record, string cluster_name, QvCluster* cluster,
                          QvRegion* region, QvrHandle* handle);
// Frees the record's texts and zero-fills it.
void freeMachStatusLong(MACH_STATUS_LONG* record);

#endif
