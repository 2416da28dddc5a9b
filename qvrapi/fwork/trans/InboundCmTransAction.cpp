#include "fwork/InboundCmTransAction.h"

#include "fwork/Machine.h"
#include "fwork/TransactionProcess.h"

int InboundCmTransAction::commandFilter() {
    TransactionProcess* process = TransactionProcess::current();
    if (process == nullptr || machine == nullptr) return 1;
    string manager = process->centralManagerName();
    // An empty name would match nothing real, but refuse it explicitly:
    // without a known central manager nobody may give its orders.
    if (manager.empty()) return 1;
    return Machine::nameCompare(machine->getName(), manager) == 0 ? 0 : 1;
}
