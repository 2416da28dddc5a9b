/*
 * Compares the sending machine by name with this process's own machine or with its resource
 * manager: 0 means a match, 1 a mismatch or a null on either side.
 */
#include "SenderFilters.h"

#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvNetProcess.h"

namespace {

int sameMachine(Machine* sender, Machine* wanted) {
    if (sender == nullptr || wanted == nullptr) return 1;
    return Machine::nameCompare(sender->getName(), wanted->getName()) == 0 ? 0 : 1;
}

}  // namespace

int ownMachineOnly(Machine* sender) { return sameMachine(sender, NetProcess::localMachine()); }

int resourceManagerOnly(Machine* sender) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    return sameMachine(sender, process ? process->resourceManager() : nullptr);
}
