// Socket streams code for the version of the machine the running thread
// serves; the machine layer answers the streams' question once it exists.

#include "fwork/Machine.h"
#include "fwork/NetRecordStream.h"
#include "thread/Thread.h"

namespace {

bool runningThreadPeerVersion(const NetRecordStream&, int& version) {
    Thread* thread = Thread::getThread();
    Machine* machine = thread ? thread->remoteMachine() : nullptr;
    if (machine == nullptr) return false;
    version = machine->getLastKnownVersion();
    return true;
}

struct InstallPeerVersionHook {
    InstallPeerVersionHook() { NetRecordStream::peerVersionHook.store(runningThreadPeerVersion); }
} installPeerVersionHook;

}  // namespace
