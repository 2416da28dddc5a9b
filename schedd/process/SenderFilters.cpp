#include "SenderFilters.h"

#include "fwork/QvNetProcess.h"

int resourceManagerOnly(Machine* sender) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    return sameMachineOnly(sender, process ? process->resourceManager() : nullptr);
}
