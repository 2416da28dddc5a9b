// The cluster level's listings: the summary of the whole cluster (the
// standard listing) and its unavailable and absent machines (-l), each
// with the resource manager and the regions' managers that serve.
#ifndef QV_COMMANDS_QVRSTATUS_CLUSTER_LISTINGS_H
#define QV_COMMANDS_QVRSTATUS_CLUSTER_LISTINGS_H

#include "util/String.h"

class QvCluster;
class QvRegion;
class QvrHandle;

typedef struct {
    int total_machine;
    int absent_machine;
    int schedd_total;
    int schedd_avail;
    int job_steps_in_queue;
    int startd_total;
    int startd_avail;
    int tasks_running;
    int region_total;
    int active_region_manager;
    char* central_manager;   // not filled
    char* resource_manager;  // not printed
    int startd_down;
    int startd_drained;
    int startd_draining;
    int startd_flush;  // not counted
    int startd_suspend;
    int schedd_down;
    int schedd_drained;
    int schedd_draining;
    int region_manager_down;
    int region_manager_alternate;
} CLUSTER_STATUS_SHORT;

typedef struct {
    // Null-terminated; the three lists run in parallel.
    char** unavailable_machine_names;
    char** unavailable_machine_schedd_states;
    char** unavailable_machine_startd_states;
    char** absent_machine_names;
    char* central_manager;   // not filled
    char* resource_manager;  // not printed
    char* cluster_name;      // not printed
} CLUSTER_STATUS_LONG;

// The columns 29 to 40 at their defaults.
void init_default_cluster_disp_recs();

// `regions` is null-terminated, or null.
void CreateClusterStatusShort(QvCluster* cluster, CLUSTER_STATUS_SHORT* record, string cluster_name, QvRegion** regions,
                              QvrHandle* handle);
// Ends the command with status 1 when the absent machines cannot be read.
void CreateClusterStatusLong(QvCluster* cluster, CLUSTER_STATUS_LONG* record, string cluster_name, QvrHandle* handle);

void DisplayClusterShortFormat(int show, CLUSTER_STATUS_SHORT* record);
void DisplayClusterLongFormat(int show, CLUSTER_STATUS_LONG* record, QvRegion** regions);

// activeResd after the last query: the host that answered it, when the API
// process knows one.
const char* currentActiveResd();

#endif
