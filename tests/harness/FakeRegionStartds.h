// The start daemons of a region played in the test process (a test tool):
// each host of the test's loopback block that a test names sends, from its
// own address and on a connection of its own, what a start daemon sends its
// region manager: its machine report (20), its adapter list (120), its
// shutdown (27), its adapter status (191), its leaving monitoring (201) and
// its question for the energy coefficients (249), whose answer is read
// back. Each call returns once the region manager has taken the
// transaction (closed the connection after the end of transmission).
//
// A host made to listen plays its start daemon's server on its own
// STARTD_STREAM_PORT: each heartbeat map (190) the region manager sends is
// decoded by the library into the host's journal and answered with int 1,
// or the connection is closed unanswered while the host is told to hang up.
// The listeners run on threads of their own until the object goes; the
// journal may be read from any thread.
//
// Once started, the hosts also send heartbeats, as start daemons that
// follow their maps: for each pair of the last map each host received,
// "QV_HB\n" from the pair's start daemon address to its region manager
// address at the map's port, every map interval, on a thread of its own.
// An address can be silenced and heard again.
#ifndef QV_TESTS_HARNESS_FAKE_REGION_STARTDS_H
#define QV_TESTS_HARNESS_FAKE_REGION_STARTDS_H

#include <condition_variable>
#include <map>
#include <set>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FakeRecord.h"
#include "StartdReportRecord.h"

class QvCoEfficients;

namespace qvharness {

class FakePeer;
class LoopbackBlock;

// One interface of a start daemon's adapter list: a plain adapter, or an
// aggregate of `members` (its own address is not reported then).
struct ReportedAdapter {
    std::string name;
    std::string address;  // IPv4
    std::string netmask;
    std::vector<ReportedAdapter> members;
};

// A heartbeat map as the start daemon read it.
struct HeartbeatMapRead {
    int port = 0;
    int interval = 0;
    std::vector<std::pair<std::string, std::string>> pairs;  // (start daemon, region manager)
    bool decoded = false;   // the library read the whole map
    bool answered = false;  // int 1 went back
};

class FakeRegionStartds {
public:
    // The region manager of `region_manager` (a host of `block`) on `port`.
    FakeRegionStartds(const LoopbackBlock& block, const std::string& region_manager, int port);
    // The same with hosts (the region manager's among them) at the
    // addresses `placed` gives them rather than their block's (hosts of
    // another network namespace's links).
    FakeRegionStartds(const LoopbackBlock& block, const std::map<std::string, std::string>& placed,
                      const std::string& region_manager, int port);
    ~FakeRegionStartds();

    bool report(const std::string& host, const Report& r);
    // The adapter list: one eth0 at 10.0.0.1/8 unless `adapters` are given.
    bool sendAdapters(const std::string& host);
    bool sendAdapters(const std::string& host, const std::vector<ReportedAdapter>& adapters);
    // The record of a 120 (the machine record with its adapter list).
    static std::vector<unsigned char> adapterList(const std::string& host, const std::vector<ReportedAdapter>& adapters);
    bool shutdown(const std::string& host);
    bool adapterStatus(const std::string& host, const char* state = "Idle");
    bool leaveMonitoring(const std::string& host);
    // The answer to 249 (NO_ANSWER when none could be read); with 1 the
    // coefficients that follow, decoded by the library, into `coefficients`.
    enum { NO_ANSWER = -99 };
    int energy(const std::string& host, std::unique_ptr<QvCoEfficients>* coefficients = nullptr);

    // ---- the start daemons' servers ----
    // `host` listens on `port` (STARTD_STREAM_PORT); false when it cannot.
    bool listen(const std::string& host, int port = 9611);
    // While set, `host` closes each connection without answering.
    void hangUp(const std::string& host, bool hang_up);
    // The maps `host` received, in order.
    std::vector<HeartbeatMapRead> maps(const std::string& host) const;
    // Waits at most `ms` until `host` received at least `count` maps.
    bool waitForMaps(const std::string& host, size_t count, int ms = 10000) const;

    // ---- heartbeats ----
    // Starts the heartbeat thread (once; it ends with the object).
    void startHeartbeats();
    // While silenced, no heartbeat goes from `address`.
    void silence(const std::string& address);
    void resume(const std::string& address);
    // Heartbeat rounds sent so far (each sends every pair not silenced).
    long heartbeatRounds() const;
    // One datagram of `bytes` from `from` to `to` at `port`; false when it
    // could not be sent.
    static bool sendDatagram(const std::string& from, const std::string& to, int port, const std::string& bytes);

    // The header a start daemon sends its region manager.
    static Header toRegionManager();

private:
    bool sendOne(const std::string& host, int code, const Body& body, const Header& header);
    // A peer playing `host` at its placed address, else at its block's.
    FakePeer* peerOf(const std::string& host) const;
    std::string addressOf(const std::string& host) const;

    const LoopbackBlock& block;
    const std::map<std::string, std::string> placed;
    const std::string to_address;
    const int to_port;

    void heartbeatLoop();

    mutable std::mutex mtx;  // guards the two maps below and the heartbeat state
    std::map<std::string, bool> hanging_up;
    std::map<std::string, std::vector<HeartbeatMapRead>> journal;
    std::map<std::string, std::unique_ptr<FakePeer>> servers;  // made before they listen; read-only after
    std::set<std::string> silenced;
    long rounds = 0;
    bool stopping = false;
    std::condition_variable beat_cv;
    std::thread beater;
};

}  // namespace qvharness

#endif
