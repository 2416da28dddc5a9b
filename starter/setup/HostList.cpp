// The step's machines by task id, and the search for a task instance: both
// walk the nodes, their tasks and the tasks' instances in list order.
#include "JobMgr.h"

#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "util/Dprintf.h"

namespace {
// The first instance of `step` for which `match` holds, else null.
template <class Match>
TaskInstance* firstInstance(Step* step, Match match) {
    if (step == nullptr) return nullptr;
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            ContextList<TaskInstance>::cursor_t ic = nullptr;
            for (TaskInstance* ti = task->instances().next(ic); ti != nullptr; ti = task->instances().next(ic))
                if (match(*ti)) return ti;
        }
    }
    return nullptr;
}
}  // namespace

void JobMgr::buildHostList() {
    dprintfx(D_COMMAND, "JobMgr::buildHostList: Enter\n");
    Step* step = full_job != nullptr && full_job->steps() != nullptr ? full_job->steps()->first() : nullptr;
    int count = step != nullptr ? step->taskInstanceCount() : 0;
    host_list.clear();
    // The master task's instance has task id -1 and no entry of its own.
    host_list.resize(count - 1 > 1 ? count - 1 : 1);
    firstInstance(step, [&](TaskInstance& ti) {
        char* name = const_cast<char*>(ti.machineName().c_str());
        if (ti.id() >= 0) host_list[ti.id()] = name;
        else if (count == 1) host_list[0] = name;
        return false;
    });
    dprintfx(D_COMMAND, "JobMgr::buildHostList: Exiting\n");
}

TaskInstance* JobMgr::findTaskInstance(int task_id) {
    return firstInstance(the_step, [task_id](TaskInstance& ti) { return ti.id() == task_id; });
}

TaskInstance* JobMgr::findTaskInstance(TaskInstance::state_code state) {
    return firstInstance(the_step, [state](TaskInstance& ti) { return ti.state() == state; });
}
