/*
 * Frees a step resource from the inside out, because the inner pointers and counts are stored in
 * the outer blocks.
 */
#include "job/QvrStepResource.h"

void qvr_free_step_resource(qvr_job_step_resouce* r) {
    if (r == nullptr) return;
    // The list is tested as well as the count, so a null list with a count left in it is skipped.
    for (int m = 0; r->machine_list != nullptr && m < r->machine_count; m++) {
        qvr_machine_data& machine = r->machine_list[m];
        delete[] machine.machine_name;
        for (int t = 0; machine.task_list != nullptr && t < machine.task_count; t++)
            delete[] machine.task_list[t].cpu_list;
        delete[] machine.task_list;
    }
    delete[] r->machine_list;
    for (int n = 0; r->network_usage_list != nullptr && n < r->network_usage_count; n++)
        delete[] r->network_usage_list[n].protocol;
    delete[] r->network_usage_list;
    delete r;
}
