// The flat records qvrqueue copies a query's jobs into before it prints
// them: one QVQ_JOB per job, one QVQ_STEP per step, and below the step its
// machines, adapter requirements, limits and nodes, each node with its
// machines and tasks, each task with its instances. Every text is a
// malloc'd copy owned by its record (null when the source has none);
// every list is a NULL-terminated malloc'd array with its count, null when
// the count is 0. The job and step records hold a reference on their
// object. Records live inside one listing: Create_* build them, Free_*
// free what a record holds (the caller frees the record itself).
#ifndef QV_COMMANDS_QVRQUEUE_DISPLAY_RECORDS_H
#define QV_COMMANDS_QVRQUEUE_DISPLAY_RECORDS_H

#include <sys/types.h>

#include <ctime>

#include "cmdutil/ProcIds.h"
#include "util/String.h"

template <class T>
class Vector;
class AdapterReq;
class CpuUsage;
class Job;
class Node;
class QvMachine;
class Step;
class StepVars;
class Task;
class TaskInstance;

// Bits of QVQ_JOB::job_type.
enum QVQJ_Flags { QVQJ_SERIAL = 1, QVQJ_PARALLEL = 2, QVQJ_PVM = 4, QVQJ_NQS = 8 };

// Bits of QVQ_STEP::flags.
enum QVQS_Flags {
    QVQS_USER_HOLD = 4,
    QVQS_SYSTEM_HOLD = 8,
    QVQS_REF_HOLD = 16,
    QVQS_USER_INITIATED = 32,
    QVQS_SYSTEM_INITIATED = 64,
    QVQS_CHECKPOINT_NO = 128,
    QVQS_CHECKPOINT_YES = 256,
    QVQS_CHECKPOINT_INTERVAL = 512,
    QVQS_SERIAL = 1024,
    QVQS_PARALLEL = 2048,
    QVQS_PVM = 4096,
    QVQS_NQS = 8192,
    QVQS_HALVEX = 16384,
    QVQS_BATCH = 32768,
    QVQS_INTERACTIVE = 65536,
    QVQS_SHARED = 131072,
    QVQS_SHARED_STEP = 262144,
    QVQS_NOT_SHARED_STEP = 524288,
    QVQS_NOT_SHARED = 1048576,
    QVQS_NO_RESTART = 2097152,
    QVQS_RESTART = 4194304,
    QVQS_CHECKPOINTING = 8388608,
    QVQS_RESTART_ON_SAME_NODES = 16777216,
    QVQS_RESTART_FROM_CHECKPOINT = 33554432,
    QVQS_SLICE_NOT_SHARED = 67108864,
    QVQS_MOVE_JOB_HOLD = 134217728,
    QVQS_FAVOREDJOB = 268435456,
    QVQS_STAGE_IN_STEP = 536870912,
    QVQS_STAGE_OUT_STEP = 1073741824,
};

// The checkpoint kinds of StepVars::checkpoint().
enum { USER_INITIATED = 0, SYSTEM_INITIATED = 1, CHECKPOINT_NO = 2, CHECKPOINT_YES = 3, CHECKPOINT_REF = 4,
       CHECKPOINT_INTERVAL = 5 };

struct _qvq_job;
struct _qvq_step;
struct _qvq_node;
struct _qvq_task;

typedef struct _qvq_task_cpu {
    char* cpu_usage_string;
} QVQ_TASK_CPU;

typedef struct _qvq_mach {
    char* name;
    char* virtual_addr;
    char* status;
    int task_cpu_count;
    QVQ_TASK_CPU** task_cpu;
} QVQ_MACH;

typedef struct _qvq_task_inst {
    int id;
    char* state_name;
    QVQ_MACH* machine;
    int task_cpu_count;
    QVQ_TASK_CPU** task_cpu;
    struct _qvq_task* p_task;
} QVQ_TASK_INST;

typedef struct _qvq_task {
    char* name;
    int parallel_type;
    char* executable;
    char* exec_args;
    char* exec_base;
    char* exec_path;
    char* consumable_res_req;
    long long exec_size;
    int task_inst_count;
    QVQ_TASK_INST** task_inst;
    struct _qvq_node* p_node;
    Task* task_obj;
} QVQ_TASK;

typedef struct _qvq_node {
    char* name;
    int min_instances;
    int max_instances;
    char* requirements;
    char* preferences;
    int machine_count;
    QVQ_MACH** machine;
    int task_count;
    QVQ_TASK** task;
    struct _qvq_step* p_step;
    void* bit_vector;
    Node* node_obj;
    char* mx_node_fail_machs_msgs;
    char* mx_node_pass_machs_msgs;
    char* consumable_res_req;
} QVQ_NODE;

typedef struct _qvq_adapter_req {
    char* name;
    char* comm;
    int subsystem;
    int sharing;
    int comm_level;
    int instances;
    int rcxtblocks;
    AdapterReq* req;
} QVQ_ADAPTER_REQ;

typedef struct _qvq_limits {
    long long cpu_hard_limit, cpu_soft_limit, data_hard_limit, data_soft_limit, core_hard_limit, core_soft_limit,
        file_hard_limit, file_soft_limit, rss_hard_limit, rss_soft_limit, stack_hard_limit, stack_soft_limit,
        hard_cpu_step_limit, soft_cpu_step_limit, hard_wall_clock_limit, soft_wall_clock_limit;
    int ckpt_time_hard_limit, ckpt_time_soft_limit;
    long long as_hard_limit, as_soft_limit, nproc_hard_limit, nproc_soft_limit, memlock_hard_limit,
        memlock_soft_limit, locks_hard_limit, locks_soft_limit, nofile_hard_limit, nofile_soft_limit;
} QVQ_LIMITS;

// Declared for the step record; this command never fills them.
typedef struct _qvq_usage {
    char* running_host;
    int machine_speed;
} QVQ_USAGE;
typedef struct _qvq_switch {
    int dummy;
} QVQ_SWITCH;
typedef struct _nqs_info NQS_INFO;

typedef struct _qvq_step {
    PROC_ID id;
    char* name;
    int step_mode;
    int mpich_job;
    int step_type;
    time_t dispatch_time, eligible_time, start_time, hold_until, completion_date;
    int completion_code;
    int flags;
    int status;
    int machine_count;
    QVQ_MACH** machine;
    NQS_INFO* nqs_info;
    char* tracker;
    char* tracker_args;
    int start_count;
    char* umask;
    int sharing;
    char* dependency;
    char* dstgDependency;
    char* task_geometry;
    QVQ_USAGE* usage;
    int bulkxfer;
    int rcxtblocks;
    int adapter_req_count;
    QVQ_ADAPTER_REQ** adapter_req;
    char* account;
    char* blocking;
    QVQ_LIMITS* limits;
    int checkpoint;
    char* jobclass;
    char* comment;
    char* env;
    char* err;
    long long image_size;
    char* iwd;
    char* parallel_path;
    char* shell;
    char* group_name;
    int hold;
    char* in;
    char* out;
    int notification;
    char* notify_user;
    int restart;
    time_t start_date;
    QVQ_SWITCH* switch_table;
    int node_count;
    QVQ_NODE** node;
    struct _qvq_job* p_job;
    Step* step_obj;
    time_t ckpt_start_time, last_good_ckpt_start_time;
    int last_good_ckpt_elapse_time;
    time_t last_fail_ckpt_start_time;
    int accum_ckpt_time;
    int restart_on_same_nodes;
    int restart_from_checkpoint;
    char* ckpt_dir;
    char* ckpt_file;
    char* ckpt_execute_dir;
    int large_page;
    int preemptable;
    Vector<string>* preempt_wait_list;
    int preempt_wait_count;
    char* rset;
    char* mcm_affinity_options;
    char* task_affinity;
    int cpus_per_core;
    int parallel_threads;
    string psid;
    int coschedule;
    int smt_required;
    int stasisnet_job;
    int stasisnet_jobID;
    int fan_out;
    int userxfer;
    char* recurring;
    char* soft;
    char* cluster_option;
    string preemptionlog;
    int trace;
    char* topology_group;
    char* topology_require;
    int island_count[2];
    int energy_on;
    char* power_policy_tag;
    int power_cpu_freq;
    double estimated_power;
    int estimated_time;
    int perf_degradation;
    int energy_sav_pct;
} QVQ_STEP;

typedef struct _qvq_job {
    int version;
    int number;
    char* name;
    char* schedd_host;
    char* submit_host;
    time_t q_date;
    time_t completion_date;
    int job_type;
    char* uname;
    uid_t uid;
    char* gname;
    gid_t gid;
    char* dce_principal;
    int api_port;
    int step_count;
    QVQ_STEP** step;
    Job* job_obj;
    int job_queue_key;
    char* scheduler_id;
} QVQ_JOB;

// Builders: the job and step builders never answer null; the others answer
// null for a null object. With `medium` the steps carry no machine and no
// node list.
QVQ_JOB* Create_QVQ_JOB(Job* job, int medium);
QVQ_STEP* Create_QVQ_STEP(Step* step, QVQ_JOB* job, int medium);
QVQ_NODE* Create_QVQ_NODE(Node* node, QVQ_STEP* parent, Step* step);
QVQ_TASK* Create_QVQ_TASK(Task* task, QVQ_NODE* parent);
QVQ_TASK_INST* Create_QVQ_TASK_INST(TaskInstance* instance, QVQ_TASK* parent);
// With a step: the machine's status in it ("IDLE" without one); with a
// node: its CPU usages there.
QVQ_MACH* Create_QVQ_MACH(QvMachine* machine, Step* step, Node* node);
QVQ_TASK_CPU* Create_QVQ_TASK_CPU(CpuUsage* usage);
QVQ_ADAPTER_REQ* Create_QVQ_ADAPTER_REQ(AdapterReq* req);
QVQ_LIMITS* Create_QVQ_LIMITS(StepVars* vars);
QVQ_SWITCH* Create_QVQ_SWITCH(Step* step);

// Each frees what the record holds, its sub-records included, and nulls
// the freed fields; null is allowed.
void Free_QVQ_JOB(QVQ_JOB* job);
void Free_QVQ_STEP(QVQ_STEP* step);
void Free_QVQ_NODE(QVQ_NODE* node);
void Free_QVQ_TASK(QVQ_TASK* task);
void Free_QVQ_TASK_INST(QVQ_TASK_INST* instance);
void Free_QVQ_MACH(QVQ_MACH* machine);
void Free_QVQ_TASK_CPU(QVQ_TASK_CPU* cpu);
void Free_QVQ_ADAPTER_REQ(QVQ_ADAPTER_REQ* req);
void Free_QVQ_USAGE(QVQ_USAGE* usage);
void Free_QVQ_SWITCH(QVQ_SWITCH* table);

#endif
