/*
 * Builds a Step by hand in the state it has once machines are assigned, filling its machine-status
 * set and its node's master task from the same list of names.
 */
#include "AssignedStep.h"

#include "config/QvMachine.h"
#include "job/MachineStatusSet.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

namespace qvharness {

Step* assignedStep(const std::string& step_id, const std::vector<std::string>& machines,
                   const std::string& master, time_t dispatch) {
    Step* step = Step::allocate();
    step->get_ref("assignedStep");
    step->id(step_id.c_str());
    step->dispatchTime(dispatch);
    for (const std::string& name : machines) {
        QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
        // A name that gives no QvMachine is left out of the status set but still gets a task
        // instance below.
        if (m == nullptr) continue;
        MachineStatusSet::cursor_t c = nullptr;
        step->machineStatus().insert_last(*m, c);
    }
    Node* node = Node::allocate();
    Task* task = Task::allocate();
    task->taskType(Task::MASTER);
    std::vector<std::string> placed = machines;
    // Keeps one instance per listed name: {a, b} with master b becomes {b, a, b}, then {b, a}.
    if (!master.empty() && !placed.empty()) placed.insert(placed.begin(), master), placed.pop_back();
    for (const std::string& name : placed) {
        TaskInstance* instance = TaskInstance::allocate();
        instance->machineName(name.c_str());
        task->addTaskInstance(instance);
    }
    node->addTask(task);
    step->addNode(node);
    return step;
}

}  // namespace qvharness
