/*
 * Plays the start daemons of a region toward one region manager. One-way transactions go through
 * sendOne(), which uses a new peer for each; energy() drives its own peer because it has an answer
 * to read. listen() installs a handler that decodes incoming maps into the journal, and the
 * heartbeat thread takes its address pairs from the newest entry of each host there. One mutex
 * guards the journal, the hang-up flags and the heartbeat state; the table of servers is outside
 * it.
 */
#include "FakeRegionStartds.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "RegionManagerRecords.h"
#include "config/QvAdapter.h"
#include "config/QvAdapterHeartbeat.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/QvCoEfficients.h"
#include "support/ObjectCoding.h"
#include "support/WaitUntil.h"

namespace qvharness {

// The block is kept by reference and must outlive this object.
FakeRegionStartds::FakeRegionStartds(const LoopbackBlock& block, const std::string& region_manager, int port)
    : block(block), to_address(block.addressOf(region_manager)), to_port(port) {}

// addressOf() reads the members block and placed while to_address is being initialized, so both
// must stay declared before it in the class.
FakeRegionStartds::FakeRegionStartds(const LoopbackBlock& block, const std::map<std::string, std::string>& placed,
                                     const std::string& region_manager, int port)
    : block(block), placed(placed), to_address(addressOf(region_manager)), to_port(port) {}

std::string FakeRegionStartds::addressOf(const std::string& host) const {
    auto found = placed.find(host);
    return found != placed.end() ? found->second : block.addressOf(host);
}

// The caller owns the returned peer.
FakePeer* FakeRegionStartds::peerOf(const std::string& host) const {
    auto found = placed.find(host);
    return found != placed.end() ? new FakePeer(host, found->second) : new FakePeer(block, host);
}

// The heartbeats and the servers end before the journal they read and write goes.
FakeRegionStartds::~FakeRegionStartds() {
    {
        // Set under the mutex so the heartbeat loop cannot test the flag, miss the notification
        // and then sleep a whole interval. The lock is released before the join, since the loop
        // needs it to finish.
        std::lock_guard<std::mutex> hold(mtx);
        stopping = true;
    }
    beat_cv.notify_all();
    if (beater.joinable()) beater.join();
    // Done without the lock, because a handler still running takes it to write its journal entry.
    servers.clear();
}

void FakeRegionStartds::startHeartbeats() {
    if (!beater.joinable()) beater = std::thread([this] { heartbeatLoop(); });
}

void FakeRegionStartds::silence(const std::string& address) {
    std::lock_guard<std::mutex> hold(mtx);
    silenced.insert(address);
}

void FakeRegionStartds::resume(const std::string& address) {
    std::lock_guard<std::mutex> hold(mtx);
    silenced.erase(address);
}

long FakeRegionStartds::heartbeatRounds() const {
    std::lock_guard<std::mutex> hold(mtx);
    return rounds;
}

bool FakeRegionStartds::sendDatagram(const std::string& from, const std::string& to, int port, const std::string& bytes) {
    struct sockaddr_in source = {}, target = {};
    source.sin_family = target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 || inet_pton(AF_INET, to.c_str(), &target.sin_addr) != 1)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Binding to the source address makes the datagram come from the host being played; the source
    // port stays 0, so the system picks one. A partial send counts as failure.
    bool sent = bind(fd, reinterpret_cast<struct sockaddr*>(&source), sizeof(source)) == 0 &&
                sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&target), sizeof(target)) ==
                    (ssize_t)bytes.size();
    close(fd);
    return sent;
}

void FakeRegionStartds::heartbeatLoop() {
    // The lock is held for the whole loop except while datagrams are sent and while waiting.
    std::unique_lock<std::mutex> hold(mtx);
    while (!stopping) {
        struct Beat {
            std::string from, to;
            int port;
        };
        std::vector<Beat> beats;
        int interval = 0;
        for (const auto& host : journal) {
            if (host.second.empty()) continue;
            // The newest map replaces the earlier ones, even if it has no pairs.
            const HeartbeatMapRead& map = host.second.back();
            // All hosts share one pace, the shortest positive interval: with maps of 5, 2 and 0
            // seconds a round goes every 2.
            if (map.interval > 0 && (interval == 0 || map.interval < interval)) interval = map.interval;
            for (const auto& pair : map.pairs)
                if (!silenced.count(pair.first)) beats.push_back({pair.first, pair.second, map.port});
        }
        // The beats are copies, so maps may arrive and addresses be silenced during the sends; an
        // address silenced now still sends the beats already collected for this round.
        hold.unlock();
        for (const Beat& b : beats) sendDatagram(b.from, b.to, b.port, "QV_HB\n");
        hold.lock();
        // Counted after the sends, and also when there was nothing to send.
        rounds++;
        // The start daemons' own pace; a round each second before any map.
        beat_cv.wait_for(hold, std::chrono::seconds(interval > 0 ? interval : 1), [this] { return stopping; });
    }
}

Header FakeRegionStartds::toRegionManager() {
    Header h;
    h.origin = QV_XactStartd;
    h.destination = QV_XactRegMgr;
    return h;
}

bool FakeRegionStartds::sendOne(const std::string& host, int code, const Body& body, const Header& header) {
    std::unique_ptr<FakePeer> peer(peerOf(host));
    // Each step runs only if the one before it succeeded; the last waits at most 10 seconds for
    // the region manager to close.
    return peer->connect(to_address, to_port) && peer->send(code, body, header) && peer->sendEndOfTransmission() &&
           peer->closedByPeer(10000);
}

bool FakeRegionStartds::report(const std::string& host, const Report& r) {
    std::vector<unsigned char> record = startdRecord(host, r, QV_XactRegMgr);
    // An empty record means there is nothing valid to send, so no connection is opened.
    return !record.empty() && sendOne(host, StartdInfoTransaction, Body().opaque(record), toRegionManager());
}

bool FakeRegionStartds::sendAdapters(const std::string& host) {
    HeartbeatMachine m{host};
    return sendOne(host, SendAllAdapters, Body().opaque(adapterListRecord(m)), toRegionManager());
}

namespace {

QvAdapter* adapterOf(const ReportedAdapter& r) {
    QvAdapter* a;
    if (r.members.empty()) {
        a = new QvAdapter;
        a->interfaceAddress(AfInet, r.address.c_str(), r.netmask.c_str());
    } else {
        QvAggregateAdapter* aggregate = new QvAggregateAdapter;
        // Members are built by this same function, so a member with members of its own becomes a
        // nested aggregate.
        for (const ReportedAdapter& m : r.members) aggregate->addMemberAdapter(adapterOf(m));
        a = aggregate;
    }
    a->adapterName(r.name.c_str());
    a->interfaceName(r.name.c_str());
    a->networkType("ethernet");
    return a;
}

}  // namespace

std::vector<unsigned char> FakeRegionStartds::adapterList(const std::string& host,
                                                          const std::vector<ReportedAdapter>& adapters) {
    // The encoding stream fills this datum with a buffer that is freed below, once its bytes are
    // copied.
    datum data{nullptr, 0};
    {
        QvStream stream(&data, XDR_ENCODE);
        // The route word is set before the machine is routed, because an object's coding depends
        // on it.
        stream.routeFlag(routeWord(QV_XactStartd, QV_XactRegMgr, SendAllAdapters));
        QvMachine machine;
        machine.setName(host.c_str());
        machine.set_startd_state("Idle");
        for (const ReportedAdapter& r : adapters) machine.addAdapter(adapterOf(r));
        // A failed coding leaves a size of 0, so the caller gets an empty vector; sendAdapters()
        // takes that as failure.
        if (machine.route(stream) != 1 || stream.close() != 1) data.dsize = 0;
    }
    std::vector<unsigned char> bytes(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

bool FakeRegionStartds::sendAdapters(const std::string& host, const std::vector<ReportedAdapter>& adapters) {
    std::vector<unsigned char> record = adapterList(host, adapters);
    return !record.empty() && sendOne(host, SendAllAdapters, Body().opaque(record), toRegionManager());
}

bool FakeRegionStartds::listen(const std::string& host, int port) {
    if (servers.count(host)) return false;
    FakePeer* server = peerOf(host);
    servers[host].reset(server);
    // The script is in place before the server listens, so the first connection already finds it.
    // The handler keeps its own copy of the host name.
    server->answer(AdapterHeartbeatCmd, FakePeer::Reply::custom([this, host](QvStream& stream, const Received& r) {
        HeartbeatMapRead read;
        {
            DecodeStream in(xdrWords(r.body));
            QvAdapterHeartbeat map;
            // The fields are copied whether or not this succeeded, so a reader of the journal
            // should check decoded first.
            read.decoded = map.routeFastPath(*in) == 1;
            read.port = map.adapterHeartbeatPort();
            read.interval = map.adapterHeartbeatInterval();
            for (const QvAdapterHeartbeat::HeartbeatPair& p : map.heartbeatPairs())
                read.pairs.push_back({p.first.c_str(), p.second.c_str()});
        }
        std::lock_guard<std::mutex> hold(mtx);
        // A host never told to hang up gets a false entry here, and so answers.
        read.answered = !hanging_up[host];
        // Journaled before the answer is written, so a sender that has its answer can rely on the
        // map being in maps(). Maps left unanswered are journaled too.
        journal[host].push_back(read);
        return read.answered && FakePeer::Reply::ack(1).run(stream, r);
    }));
    return server->listen(port);
}

void FakeRegionStartds::hangUp(const std::string& host, bool hang_up) {
    std::lock_guard<std::mutex> hold(mtx);
    hanging_up[host] = hang_up;
}

// Returns a copy, which the caller can walk while further maps arrive; a host without maps gives
// an empty list.
std::vector<HeartbeatMapRead> FakeRegionStartds::maps(const std::string& host) const {
    std::lock_guard<std::mutex> hold(mtx);
    auto found = journal.find(host);
    return found != journal.end() ? found->second : std::vector<HeartbeatMapRead>();
}

bool FakeRegionStartds::waitForMaps(const std::string& host, size_t count, int ms) const {
    // The lock is taken inside each maps() call and released between checks, which lets the
    // handler add the awaited map.
    return waitUntil([&] { return maps(host).size() >= count; }, ms);
}

bool FakeRegionStartds::shutdown(const std::string& host) {
    return sendOne(host, StartdShutdownCmd, Body(), toRegionManager());
}

bool FakeRegionStartds::adapterStatus(const std::string& host, const char* state) {
    QvMachine machine;
    HeartbeatMachine m{host, state};
    addHeartbeatRecord(machine, m);
    Header h = toRegionManager();
    // The object is coded with the version and route word of the very header sent with it; the two
    // must agree, as the coding depends on both.
    return sendOne(host, AdapterStatusCmd, Body().object(machine, h.version, routeWord(h.origin, h.destination, AdapterStatusCmd)),
                   h);
}

bool FakeRegionStartds::leaveMonitoring(const std::string& host) {
    return sendOne(host, RemoveStartdMonitoringCmd, Body(), toRegionManager());
}

int FakeRegionStartds::energy(const std::string& host, std::unique_ptr<QvCoEfficients>* coefficients) {
    std::unique_ptr<FakePeer> peer(peerOf(host));
    std::vector<unsigned> words;
    if (!peer->connect(to_address, to_port) || !peer->send(GetEnergyCoEfficientsCmd, Body(), toRegionManager()) ||
        !peer->readRecord(words))
        return NO_ANSWER;
    // Sent only once the answer is read; its result does not matter, since the words are already
    // here.
    peer->sendEndOfTransmission();
    DecodeStream in(xdrWords(words));
    int answer;
    if (!(*in).route(answer)) return NO_ANSWER;
    // Coefficients follow only an answer of 1, and are left undecoded when the caller passes null.
    if (answer == 1 && coefficients != nullptr) {
        std::unique_ptr<QvCoEfficients> read(new QvCoEfficients);
        // Decoding goes into a new object first, so on failure the caller's pointer keeps what it
        // held.
        if (!read->route(*in)) return NO_ANSWER;
        *coefficients = std::move(read);
    }
    return answer;
}

}  // namespace qvharness
