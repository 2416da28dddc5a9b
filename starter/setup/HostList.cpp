// The step's machines by task id, and the search for a task instance: both
// walk the nodes, their tasks and the tasks' instances in list order.
#include "JobMgr.h"

#include "job/Job.h"
#include "setup/StepInstances.h"
#include "util/Dprintf.h"

void JobMgr::buildHostList() {
    dprintfx(D_COMMAND, "JobMgr::buildHostList: Enter\n");
    Step* step = full_job != nullptr && full_job->steps() != nullptr ? full_job->steps()->first() : nullptr;
    int count = step != nullptr ? step->taskInstanceCount() : 0;
    host_list.clear();
    // The master task's instance has task id -1 and no entry of its own.
    host_list.resize(count - 1 > 1 ? count - 1 : 1);
    firstStepInstance(step, [&](Task&, TaskInstance& ti) {
        char* name = const_cast<char*>(ti.machineName().c_str());
        if (ti.id() >= 0) host_list[ti.id()] = name;
        else if (count == 1) host_list[0] = name;
        return false;
    });
    dprintfx(D_COMMAND, "JobMgr::buildHostList: Exiting\n");
}

TaskInstance* JobMgr::findTaskInstance(int task_id) {
    return firstStepInstance(the_step, [task_id](Task&, TaskInstance& ti) { return ti.id() == task_id; });
}

TaskInstance* JobMgr::findTaskInstance(TaskInstance::state_code state) {
    return firstStepInstance(the_step, [state](Task&, TaskInstance& ti) { return ti.state() == state; });
}
