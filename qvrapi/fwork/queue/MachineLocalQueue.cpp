#include "fwork/MachineLocalQueue.h"

#include "fwork/Machine.h"
#include "fwork/OutboundTransAction.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
string localName(Machine* machine) {
    string text("local ");
    if (machine) text += machine->getName();
    return text;
}
}  // namespace

MachineLocalQueue::MachineLocalQueue(Machine* target) : MachineQueue(localName(target)) {
    machine = target;
    initialized = true;
}

int MachineLocalQueue::connect(Machine*) {
    connected = true;
    return 1;
}

int MachineLocalQueue::attempt(OutboundTransAction* t, Machine* target) {
    const char* label = "virtual int MachineLocalQueue::attempt(OutboundTransAction*, Machine*)";
    Thread* self = Thread::getThread();
    Machine* previous = self ? self->remoteMachine() : nullptr;
    if (self) self->remoteMachine(target);
    // The run reads the configuration: a shared hold for its length only, so
    // a reconfiguration waits for the run and never for an idle queue.
    SemaphoreConfig::lockConfigRead(label);
    t->start();
    int ok = t->executeCommand(nullptr);
    Thread::loseControl();
    SemaphoreConfig::unlockConfig(label);
    if (self) self->remoteMachine(previous);
    if (!ok) {
        dprintfx(D_ALWAYS, "%s: Local transaction %d on %s failed; it is not run again.\n", label,
                 t->getCommand(), name().c_str());
    }
    // A local transaction runs once: there is no peer to come back.
    return 1;
}

void MachineLocalQueue::disconnect(bool) { connected = false; }
