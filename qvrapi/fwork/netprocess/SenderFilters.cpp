/*
 * Compares machines by name, giving 0 for a match and 1 otherwise; a null machine never matches.
 */
#include "fwork/SenderFilters.h"

#include "fwork/Machine.h"
#include "fwork/NetProcess.h"

int sameMachineOnly(Machine* sender, Machine* wanted) {
    if (sender == nullptr || wanted == nullptr) return 1;
    return Machine::nameCompare(sender->getName(), wanted->getName()) == 0 ? 0 : 1;
}

int ownMachineOnly(Machine* sender) { return sameMachineOnly(sender, NetProcess::localMachine()); }
