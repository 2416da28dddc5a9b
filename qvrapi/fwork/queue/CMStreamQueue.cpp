/*
 * Tells the process object, when one exists, whether a machine could be reached.
 */
#include "fwork/CMStreamQueue.h"

#include "fwork/QvNetProcess.h"

namespace {
void tell(Machine* machine, bool ok) {
    if (QvNetProcess::theQvNetProcess != nullptr) QvNetProcess::theQvNetProcess->cmAttempted(machine, ok);
}
}  // namespace

int CMStreamQueue::connect(Machine* machine) {
    int ok = MachineStreamQueue::connect(machine);
    // Success goes untold here, since run() follows it with attempt(), which reports either
    // result.
    if (!ok) tell(machine, false);
    return ok;
}

int CMStreamQueue::attempt(OutboundTransAction* t, Machine* machine) {
    int ok = MachineStreamQueue::attempt(t, machine);
    tell(machine, ok != 0);
    return ok;
}
