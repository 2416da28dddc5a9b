#include "SendEnergyAwareInfoOutboundTransaction.h"

#include "config/QvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

const int FIRST_VERSION_WITH_ENERGY_INFO = 230;

// The thread serves `machine` for the scope and gets its earlier peer
// machine back at the end, after the record: the coding follows the peer's
// version.
class PeerMachineScope {
public:
    explicit PeerMachineScope(Machine* machine) : self(Thread::getThread()) {
        if (self == nullptr) return;
        previous = self->remoteMachine();
        self->remoteMachine(machine);
    }
    ~PeerMachineScope() {
        if (self != nullptr) self->remoteMachine(previous);
    }
    PeerMachineScope(const PeerMachineScope&) = delete;
    PeerMachineScope& operator=(const PeerMachineScope&) = delete;

private:
    Thread* self;
    Machine* previous = nullptr;
};

}  // namespace

SendEnergyAwareInfoOutboundTransaction::SendEnergyAwareInfoOutboundTransaction(QvCluster* cluster)
    : OutboundTransAction(SendEnergyAwareInfoTransaction, SockStream), _cluster(cluster), _retries(3) {
    origin = QV_XactResd;
    destination = QV_XactCM;
    if (_cluster != nullptr) _cluster->get_ref("SendEnergyAwareInfoOutboundTransaction");
}

SendEnergyAwareInfoOutboundTransaction::~SendEnergyAwareInfoOutboundTransaction() {
    if (_cluster != nullptr) _cluster->rel_ref("SendEnergyAwareInfoOutboundTransaction");
}

void SendEnergyAwareInfoOutboundTransaction::set_thread_control() { Thread::loseControl(); }

void SendEnergyAwareInfoOutboundTransaction::do_command() {
    const char* label = "virtual void SendEnergyAwareInfoOutboundTransaction::do_command()";
    // The manager the queue connected to: a notice may have named another
    // one since this was queued, and the gate goes by the peer at hand.
    Thread* self = Thread::getThread();
    Machine* manager = self != nullptr ? self->remoteMachine() : nullptr;
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    if (manager == nullptr && process != nullptr) manager = process->centralManager();
    PeerMachineScope peer(manager);
    status = 1;  // a manager that takes no energy information is not retried
    if (manager == nullptr || _cluster == nullptr || manager->getLastKnownVersion() < FIRST_VERSION_WITH_ENERGY_INFO ||
        stream->peerVersion() < FIRST_VERSION_WITH_ENERGY_INFO) {
        endEmptyRecord();
        return;
    }
    dprintfx(D_ALWAYS, "%s: Forwarding energy aware info to CM\n", label);
    stream->routeFlag(routeFlag());
    stream->encode();
    if (!(status = _cluster->route_energy_coeffs(*stream))) {
        dprintfx(D_ALWAYS, "Error: %s: Failed to send cluster energy aware info to CM.\n", label);
        return;
    }
    if (!(status = stream->endofrecord(TRUE))) dprintfx(D_ALWAYS, "Error: %s: Failed to send endofrecord.\n", label);
}

OutboundTransAction::ReInitRC_t SendEnergyAwareInfoOutboundTransaction::reInit(int) {
    _retries--;
    return _retries > 0 ? RETRY : DEQUEUE;
}
