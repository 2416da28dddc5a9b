// The numbering of a step's task instances that the thread and resource-set
// variables share (SMPOPTSTASK<k>, RM_RSETTASK<k>, RM_CPUTASK<k>): every
// node, every task of it but the master task, every instance of the task,
// in list order; k counts every instance visited from 1, also those that
// produce no entry, so the same instance has the same number in each kind
// of variable. The master task's instance gets no number.
#ifndef QV_STARTER_NUMBERED_INSTANCES_H
#define QV_STARTER_NUMBERED_INSTANCES_H

#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

// Calls visit(k, instance) for each numbered instance; answers the count.
template <class Visit>
int forEachNumberedInstance(Step& step, Visit visit) {
    int k = 0;
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = step.nodes().next(nc); node != nullptr; node = step.nodes().next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            if (task->taskType() == Task::MASTER) continue;
            ContextList<TaskInstance>::cursor_t ic = nullptr;
            for (TaskInstance* ti = task->instances().next(ic); ti != nullptr; ti = task->instances().next(ic))
                visit(++k, *ti);
        }
    }
    return k;
}

#endif
