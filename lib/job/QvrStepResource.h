// The resource assignment an outside scheduler gives for a step start, in
// the plain structures of the resource-manager API: the machines with their
// tasks and processor numbers, and the network usages. Whoever builds one
// frees it with qvr_free_step_resource, which also takes a partly filled
// one (null lists with their counts).
#ifndef QV_JOB_QVR_STEP_RESOURCE_H
#define QV_JOB_QVR_STEP_RESOURCE_H

#include <cstdint>

enum qvr_network_mode { QVR_IP_MODE = 0, QVR_US_MODE = 1 };
enum qvr_network_type { QVR_SWITCH_NETWORK = 0, QVR_ETHERNET_NETWORK = 1, QVR_MULTILINK_NETWORK = 2 };

struct qvr_task_data {
    int task_id;
    int cpu_count;
    int* cpu_list;
};

struct qvr_machine_data {
    char* machine_name;
    int task_count;
    qvr_task_data* task_list;  // may be null: the count still gives tasks per node
};

struct qvr_network_usage {
    uint64_t network_id;
    int instances;
    int window_count;
    int adapter_memory;
    char* protocol;
    qvr_network_mode mode;
    qvr_network_type network_type;
    int collective_groups;
    int imm_send_buffers;
    int endpoints;
};

struct qvr_job_step_resouce {
    int machine_count;
    qvr_machine_data* machine_list;
    int network_usage_count;
    qvr_network_usage* network_usage_list;
};

// Frees the lists, strings and `r` itself (new[]/new, as the parameters
// allocate them); null does nothing.
void qvr_free_step_resource(qvr_job_step_resouce* r);

#endif
