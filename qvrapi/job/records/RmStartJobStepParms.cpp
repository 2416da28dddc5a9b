/*
 * Converts a job step's resource between its nested API structure and flat parallel arrays that
 * can travel in a message. setResource flattens the structure; verify_content checks that the
 * arrays agree with each other and then has buildResource rebuild the structure from them. Entries
 * are matched purely by position, so a change to what setResource inserts, or in which order,
 * needs the same change in the other two. The rebuilt structure stays in resource until
 * freeResource releases it.
 */
#include "job/RmStartJobStepParms.h"

#include <cstring>

#include "job/CpuUsage.h"

#define QV_FIELDS_CLASS RmStartJobStepParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/RmStartJobStepParmsFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

// Gives a fresh copy, of an empty text for null, so the rebuilt structure owns its texts and holds
// no null one.
char* copyText(const char* text) {
    const char* from = text != nullptr ? text : "";
    char* to = new char[strlen(from) + 1];
    strcpy(to, from);
    return to;
}

}  // namespace

void RmStartJobStepParms::setResource(const qvr_job_step_resouce& r) {
    // The earlier rebuilt structure and all arrays go first, since entries left in one array would
    // shift it against the others.
    freeResource();
    machine_names.clear();
    task_counts.clear();
    task_listed.clear();
    task_ids.clear();
    cpu_counts.clear();
    cpus.clear();
    network_ids.clear();
    network_values.clear();
    network_protocols.clear();
    for (int m = 0; r.machine_list != nullptr && m < r.machine_count; m++) {
        const qvr_machine_data& machine = r.machine_list[m];
        machine_names.insert(string(machine.machine_name != nullptr ? machine.machine_name : ""));
        task_counts.insert(machine.task_count);
        // Tells a machine with task_count 4 and no list from one whose four tasks follow; the
        // former adds nothing to task_ids.
        task_listed.insert(machine.task_list != nullptr ? 1 : 0);
        for (int t = 0; machine.task_list != nullptr && t < machine.task_count; t++) {
            const qvr_task_data& task = machine.task_list[t];
            task_ids.insert(task.task_id);
            // A missing list is recorded as 0, because the rebuild takes exactly this many entries
            // from cpus.
            cpu_counts.insert(task.cpu_list != nullptr ? task.cpu_count : 0);
            for (int c = 0; task.cpu_list != nullptr && c < task.cpu_count; c++) cpus.insert(task.cpu_list[c]);
        }
    }
    for (int n = 0; r.network_usage_list != nullptr && n < r.network_usage_count; n++) {
        const qvr_network_usage& u = r.network_usage_list[n];
        // The 64-bit id is split into two ints, high half first: 0x0000000500000007 goes in as 5,
        // then 7.
        network_ids.insert((int)(unsigned int)(u.network_id >> 32));
        network_ids.insert((int)(unsigned int)(u.network_id & 0xffffffffu));
        // buildResource reads these back by index, v[0] to v[7], so the order here is part of the
        // message layout.
        int values[NETWORK_VALUES] = {u.instances,         u.window_count,     u.adapter_memory, (int)u.mode,
                                      (int)u.network_type, u.collective_groups, u.imm_send_buffers, u.endpoints};
        for (int v : values) network_values.insert(v);
        network_protocols.insert(string(u.protocol != nullptr ? u.protocol : ""));
    }
}

void RmStartJobStepParms::freeResource() {
    qvr_free_step_resource(resource);
    // Cleared so that a later call does not hand over the freed structure again.
    resource = nullptr;
}

// Returns 0 at the first disagreement, with resource left null, and 1 once the structure is
// rebuilt.
int RmStartJobStepParms::verify_content() {
    freeResource();
    int machines = machine_names.size();
    if (task_counts.size() != machines || task_listed.size() != machines) return 0;
    // Every count is checked against what arrived before anything is
    // allocated, so a count cannot make the rebuild allocate more than the
    // message carried.
    int listedTasks = 0;
    for (int m = 0; m < machines; m++) {
        if (task_counts[m] < 0 || (task_listed[m] != 0 && task_listed[m] != 1)) return 0;
        if (task_listed[m] == 1) {
            // Compared with what is left, not by summing first, so a huge count cannot overflow
            // the total. With 5 ids and 3 already claimed, a count of 3 exceeds the 2 left and is
            // refused.
            if (task_counts[m] > task_ids.size() - listedTasks) return 0;
            listedTasks += task_counts[m];
        }
    }
    // Entries that no machine claims are refused too, as is a CPU count missing for a task.
    if (task_ids.size() != listedTasks || cpu_counts.size() != listedTasks) return 0;
    int cpuTotal = 0;
    for (int t = 0; t < listedTasks; t++) {
        if (cpu_counts[t] < 0 || cpu_counts[t] > cpus.size() - cpuTotal) return 0;
        cpuTotal += cpu_counts[t];
    }
    if (cpus.size() != cpuTotal) return 0;
    for (int c = 0; c < cpuTotal; c++)
        if (cpus[c] < 0 || cpus[c] >= QvCpuSetCoding::MAX_CPUS) return 0;
    int usages = network_protocols.size();
    // Each usage needs two id words: three protocols go with 6 entries in network_ids.
    if (network_ids.size() != 2 * usages || network_values.size() != NETWORK_VALUES * usages) return 0;
    return buildResource();
}

// Indexes the arrays without bounds tests, so it may run only after the checks in verify_content
// have passed.
int RmStartJobStepParms::buildResource() {
    qvr_job_step_resouce* r = new qvr_job_step_resouce();
    r->machine_count = machine_names.size();
    r->machine_list = r->machine_count > 0 ? new qvr_machine_data[r->machine_count]() : nullptr;
    // Both positions run on across machines: after a first machine with 2 listed tasks, the second
    // one's tasks start at index 2.
    int task = 0, cpu = 0;
    for (int m = 0; m < r->machine_count; m++) {
        qvr_machine_data& machine = r->machine_list[m];
        machine.machine_name = copyText(machine_names[m].c_str());
        machine.task_count = task_counts[m];
        if (task_listed[m] != 1) continue;
        // A listed machine with no tasks still gets a non-null list, which keeps it distinct from
        // one that was not listed.
        machine.task_list = new qvr_task_data[machine.task_count > 0 ? machine.task_count : 1]();
        for (int t = 0; t < machine.task_count; t++, task++) {
            qvr_task_data& data = machine.task_list[t];
            data.task_id = task_ids[task];
            data.cpu_count = cpu_counts[task];
            data.cpu_list = data.cpu_count > 0 ? new int[data.cpu_count] : nullptr;
            for (int c = 0; c < data.cpu_count; c++) data.cpu_list[c] = cpus[cpu++];
        }
    }
    r->network_usage_count = network_protocols.size();
    r->network_usage_list = r->network_usage_count > 0 ? new qvr_network_usage[r->network_usage_count]() : nullptr;
    for (int n = 0; n < r->network_usage_count; n++) {
        qvr_network_usage& u = r->network_usage_list[n];
        // The low half goes through unsigned int because a word of -1 would otherwise sign-extend
        // and overwrite the high half.
        u.network_id = ((uint64_t)(unsigned int)network_ids[2 * n] << 32) | (unsigned int)network_ids[2 * n + 1];
        const int* v = &network_values[NETWORK_VALUES * n];
        u.instances = v[0];
        u.window_count = v[1];
        u.adapter_memory = v[2];
        // Only the values the API names are kept; any other mode counts as
        // IP and any other type as Ethernet, as the start maps them.
        u.mode = v[3] == QVR_US_MODE ? QVR_US_MODE : QVR_IP_MODE;
        u.network_type = v[4] == QVR_SWITCH_NETWORK || v[4] == QVR_MULTILINK_NETWORK ? (qvr_network_type)v[4]
                                                                                    : QVR_ETHERNET_NETWORK;
        u.collective_groups = v[5];
        u.imm_send_buffers = v[6];
        u.endpoints = v[7];
        u.protocol = copyText(network_protocols[n].c_str());
    }
    resource = r;
    return 1;
}
