// The walk over a step's task instances that the manager's searches share:
// every node, every task of it, every instance of the task, in list order.
#ifndef QV_STARTER_STEP_INSTANCES_H
#define QV_STARTER_STEP_INSTANCES_H

#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

// The first instance for which match(task, instance) holds, else null (also
// for a null step).
template <class Match>
TaskInstance* firstStepInstance(Step* step, Match match) {
    if (step == nullptr) return nullptr;
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            ContextList<TaskInstance>::cursor_t ic = nullptr;
            for (TaskInstance* ti = task->instances().next(ic); ti != nullptr; ti = task->instances().next(ic))
                if (match(*task, *ti)) return ti;
        }
    }
    return nullptr;
}

#endif
