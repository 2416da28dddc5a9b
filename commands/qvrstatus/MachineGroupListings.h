// The machine group level: one line per group and one for the machines of
// no group ("OTHERS"), or with -l a long block per group.
#ifndef QV_COMMANDS_QVRSTATUS_MACHINE_GROUP_LISTINGS_H
#define QV_COMMANDS_QVRSTATUS_MACHINE_GROUP_LISTINGS_H

#include "fwork/Vector.h"

class QvMachine;
class QvMachineGroup;
class QvrHandle;

typedef struct {
    char* machine_group_name;
    int schedd_avail;
    int schedd_total;
    int schedd_total_job_steps;
    int jobs_scheduled;  // pending, remove pending, starting and running steps
    int startd_avail;
    int startd_total;
    int startd_total_running_tasks;
    int number_of_machines;
} MACHINE_GROUP_STATUS_SHORT;

typedef struct {
    char* name;
    char* machine_list;
    int number_of_machines;
    char* configured_classes;
    char* pool;
    char* feature;
    int max_starters;
    int max_dstg_starters;
    int prestarted_starters;
    double speed;
    char* machine_mode;
    int reservation_permitted;
    char* region;
    char* explicitly_defined;
    int startd_avail;
    char* state;
    int running_tasks;
    int schedd_avail;
    char* schedd_state;
    int schedd_running;
    int pending;
    int starting;
    int idle;
    int unexpanded;
    int held;
    int removed;
    int remove_pending;
    int completed;
    int total_jobs;
    int running_steps;  // not printed
    char* island;
} MACHINE_GROUP_STATUS_LONG;

// The columns 41 to 51 at their defaults.
void init_default_machine_group_disp_recs();

void CreateMachineGroupStatusShort(QvMachineGroup* group, MACHINE_GROUP_STATUS_SHORT* record, QvrHandle* handle);
// The "OTHERS" record, counted over the machines of no group.
void CreateMachineGroupStatusShort(Vector<QvMachine*> machines, MACHINE_GROUP_STATUS_SHORT* record,
                                   QvrHandle* handle);
// Fills the reused long record; its previous texts are freed first.
void CreateMachineGroupStatusLong(QvMachineGroup* group, MACHINE_GROUP_STATUS_LONG* record, QvrHandle* handle);
void freeMachineGroupStatusLong(MACHINE_GROUP_STATUS_LONG* record);

void DisplayMachineGroupShortFormat(int show, MACHINE_GROUP_STATUS_SHORT* record);
// The block of `record`, or for null the separator line.
void DisplayMachineGroupLongFormat(MACHINE_GROUP_STATUS_LONG* record);

#endif
