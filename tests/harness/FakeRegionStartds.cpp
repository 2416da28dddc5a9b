#include "FakeRegionStartds.h"

#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "RegionManagerRecords.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/QvCoEfficients.h"
#include "support/ObjectCoding.h"

namespace qvharness {

FakeRegionStartds::FakeRegionStartds(const LoopbackBlock& block, const std::string& region_manager, int port)
    : block(block), to_address(block.addressOf(region_manager)), to_port(port) {}

Header FakeRegionStartds::toRegionManager() {
    Header h;
    h.origin = QV_XactStartd;
    h.destination = QV_XactRegMgr;
    return h;
}

bool FakeRegionStartds::sendOne(const std::string& host, int code, const Body& body, const Header& header) {
    FakePeer peer(block, host);
    return peer.connect(to_address, to_port) && peer.send(code, body, header) && peer.sendEndOfTransmission() &&
           peer.closedByPeer(10000);
}

bool FakeRegionStartds::report(const std::string& host, const Report& r) {
    std::vector<unsigned char> record = startdRecord(host, r, QV_XactRegMgr);
    return !record.empty() && sendOne(host, StartdInfoTransaction, Body().opaque(record), toRegionManager());
}

bool FakeRegionStartds::sendAdapters(const std::string& host) {
    HeartbeatMachine m{host};
    return sendOne(host, SendAllAdapters, Body().opaque(adapterListRecord(m)), toRegionManager());
}

bool FakeRegionStartds::shutdown(const std::string& host) {
    return sendOne(host, StartdShutdownCmd, Body(), toRegionManager());
}

bool FakeRegionStartds::adapterStatus(const std::string& host, const char* state) {
    QvMachine machine;
    HeartbeatMachine m{host, state};
    addHeartbeatRecord(machine, m);
    Header h = toRegionManager();
    return sendOne(host, AdapterStatusCmd, Body().object(machine, h.version, routeWord(h.origin, h.destination, AdapterStatusCmd)),
                   h);
}

bool FakeRegionStartds::leaveMonitoring(const std::string& host) {
    return sendOne(host, RemoveStartdMonitoringCmd, Body(), toRegionManager());
}

int FakeRegionStartds::energy(const std::string& host, std::unique_ptr<QvCoEfficients>* coefficients) {
    FakePeer peer(block, host);
    std::vector<unsigned> words;
    if (!peer.connect(to_address, to_port) || !peer.send(GetEnergyCoEfficientsCmd, Body(), toRegionManager()) ||
        !peer.readRecord(words))
        return NO_ANSWER;
    peer.sendEndOfTransmission();
    DecodeStream in(xdrWords(words));
    int answer;
    if (!(*in).route(answer)) return NO_ANSWER;
    if (answer == 1 && coefficients != nullptr) {
        std::unique_ptr<QvCoEfficients> read(new QvCoEfficients);
        if (!read->route(*in)) return NO_ANSWER;
        *coefficients = std::move(read);
    }
    return answer;
}

}  // namespace qvharness
