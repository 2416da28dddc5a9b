// The region manager's one process object (theRegMgr). It starts under the
// framework's main loop: initialize fills the command table, config reads
// the parameters (init_params: the local adapters, the timers' intervals,
// the heartbeat settings, the RAS module), startThreads opens the stream and
// Unix listeners behind a start-up barrier and announces the daemon to the
// master of its machine (189) and to the resource manager (189, then the
// keep-alive 208). SIGHUP rereads the configuration (reconfig); SIGTERM,
// SIGINT and SIGQUIT end the daemon with status 0, a failed start with
// status 1 after a line naming the cause.
//
// Locks: the configuration lock, then a start daemon's machine lock (then
// the own machine's), then the adapter status table's lock, then a table
// record's lock, then _mapSubnetsLock; the list locks
// (_regionMachineNamesLock, energy_lock, ...) are leaves. Nothing takes a
// machine's lock while it holds the table's.
#ifndef QV_REGMGR_REG_MGR_DAEMON_H
#define QV_REGMGR_REG_MGR_DAEMON_H

#include <atomic>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "RegMgrTimers.h"
#include "config/HeartbeatStatus.h"
#include "config/StartdShutdownCommand.h"
#include "fwork/InetListenInfo.h"
#include "fwork/RawDgramListenInfo.h"
#include "fwork/QvNetProcess.h"
#include "fwork/SocketFamily.h"
#include "thread/Event.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"
#include "util/BTreeManager.h"
#include "util/IntervalCount.h"
#include "util/RASModuleTimer.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class QvAdapterHeartbeat;
class QvCoEfficients;
class QvMachine;
class RegMgrAdapter;
class RegMgrMachine;

class RegMgrDaemon : public QvNetProcess, public StartdShutdownHandler {
public:
    // (sender IP address text, receive time in seconds) and (machine name,
    // IP address text).
    typedef std::list<std::pair<string, long>> queueStrTimePairs_t;
    typedef std::list<std::pair<string, string>> queueStrStrPairs_t;

    // The interfaces of one subnet of the region counted by heartbeat
    // status (HB_REGION_DOWN has no counter), under _mapSubnetsLock.
    struct SubnetTracker {
        string _subnetId;
        int _totalInterfaces = 0;
        int _unknownInterfaces = 0;
        int _upInterfaces = 0;
        int _downInterfaces = 0;
        bool _subnetUP = true;

        void addInterfaceToSubnet(HeartbeatStatus_t status);
        // The last interface leaving makes the subnet up again, as a new
        // tracker is: an empty subnet is never reported down.
        void removeInterfaceFromSubnet(HeartbeatStatus_t status);
        // Down when every counted interface is down, up at the first one up.
        void interfaceStatusChange(HeartbeatStatus_t oldStatus, HeartbeatStatus_t newStatus);
    };
    typedef BTreeManager<RegMgrAdapter, char> AdapterStatusPath;

    RegMgrDaemon();
    ~RegMgrDaemon() override;

    static RegMgrDaemon* theRegMgr;
    // The machine factory installed as Machine::_allocFcn.
    static Machine* allocRegMgrMachine();

    // ---- framework hooks ----
    void startThreads() override;
    int initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    const char* netprocessService() override;
    // REGION_MANAGER_STREAM_PORT (9680 without settings).
    int netprocessStreamPort() override { return regionManagerPort(); }
    // The communication directory and the socket's file name, fixed at the
    // first call.
    const char* netprocessUnixPath() override;
    void wakeUpListenSockets() override;
    void waitForListenSockets() override;
    const char* myName() override;
    const char* myDebugName() override { return "regm_debug"; }
    // REGION_MGR_LOG, REGION_MGR_DEBUG, MAX_REGION_MGR_LOG,
    // REGION_MGR_LOG_BUFFER_SIZE, TRUNC_REGION_MGR_LOG_ON_OPEN.
    const char* logTag() override { return "REGION_MGR"; }
    // A listener's open: releases its hold on the start-up barrier; a failed
    // open ends the daemon with status 1.
    void handleOpenReturn(int rc) override;
    void init_params() override;
    QV_RouteDaemon transactionOrigin() override { return QV_XactRegMgr; }
    QvConfig* allocateConfig() override;
    void reconfig() override;

    // ---- signals ----
    void handleSigquit() override;
    void handleSigint() override;
    void handleSigterm() override;
    void handleSighup() override;
    void handleSigusr2() override;

    // The daemon's end: the RAS module finalised, then the framework's
    // (QvNetProcess::exit). Never returns.
    void exit(int rc) override;

    // "Dump the regional manager configuration:" and the values in force.
    void printConfig();
    // "HB:dump:" lines of the machines whose heartbeat map was computed.
    void dumpRegionMachineNames();
    // The 189 to this machine's master, then the 189 and the 208 to the
    // resource manager.
    void sendNotices();
    // The keep-alive (208) to the resource manager.
    void updateRegionInfo();
    // Every member of every machine group marked changed, so that the next
    // forward carries everything; the own machine's region manager time
    // stamp is not a change. Takes no group lock while it marks.
    void refreshStartdInfo();

    // ---- the forwarding of start daemon information (228) ----
    // A start daemon report was applied or refused: the forward is due
    // once a whole tick passes without another. With the full adapter list
    // the monitor and the forwarding timer run at once.
    void startdReported(bool full_adapter_list);
    // One forwarding tick: forwards when a change is due and the last tick
    // saw no report, else notes that a tick passed.
    void forwardTick();
    // Queues one forward to the resource manager.
    void forwardStartdUpdateInfo();
    // Start daemon information waits to be forwarded.
    bool forwardDue() const { return _need_update.load(); }
    bool forwardQuiet() const { return _can_update.load(); }

    // ---- the start daemon monitor ----
    // Every current machine whose available start daemon has not reported
    // for more than `UpdateInterval` seconds is marked down; any such down
    // makes the forward due at once.
    void monitor_machines(int UpdateInterval);

    // ---- StartdShutdownHandler (27) ----
    long now() override;
    void markStartdDown(QvMachine& machine) override;
    void startdShutDown(QvMachine& machine) override;

    // ---- the region machine list (_regionMachineNamesLock) ----
    // `name` leaves the list, the later names keep their order; a name not
    // listed changes nothing.
    void removeRegionMachine(const string& name);
    std::vector<string> regionMachineNames();

    // `name` joins the list unless it is there already.
    void addRegionMachine(const string& name);

    // The daemon's own machine record (null before initialize made it).
    QvMachine* getmyQvMachine();

    // ---- the adapter status table (RegMgrAdapter has its operations) ----
    AdapterStatusPath& adapterStatusTable() { return adapterStatusPath; }
    // Orders a table record by its address text in the heartbeat family
    // against a key text.
    static int adapterIpAddressCompare(void* adapter, void* key);
    // The socket family of the heartbeats (the cluster's
    // INTERNAL_DAEMON_SOCKET_FAMILY, read by init_params).
    SocketFamily socketFamily() const { return (SocketFamily)hb_family.load(); }
    // Neither empty nor "0.0.0.0".
    static bool isValidAddress(const string& text);

    // ---- the subnet trackers (_mapSubnetsLock, the innermost lock) ----
    // `in` is a subnet of `family` (QvAdapterHeartbeat::getSubnet); one
    // whose text is empty or "0.0.0.0" is not counted.
    void addInterfaceToSubnet(const unsigned char* in, HeartbeatStatus_t status, SocketFamily family);
    void removeInterfaceFromSubnet(const unsigned char* in, HeartbeatStatus_t status, SocketFamily family);
    void interfaceStatusChangeOnSubnet(const unsigned char* in, HeartbeatStatus_t oldStatus,
                                       HeartbeatStatus_t newStatus, SocketFamily family);
    // A copy of every tracker, in key order.
    std::vector<SubnetTracker> subnetTrackers();
    // The trackers and the down subnets under D_JOB ("HB:dump:" lines).
    void dumpSubnets();

    // ---- the heartbeat status ----
    // One status tick: each silent interface counts a missed heartbeat and
    // is declared down once the retries are used up, the down subnets are
    // listed (and mailed), and the machines of the queued status changes
    // go down or up. Holds the status change queue lock throughout; takes
    // machine locks only while it holds no table lock.
    void statusTick();
    // The trackers that are down, listed and each mailed again.
    void updateDownSubnetList();
    // The administrators' mails (QUIVR_ADMIN) about a down subnet and a
    // down interface of this machine.
    void mailToAdminSubnetDown(const string& subnet);
    void mailToAdminAdapterDown(const string& name, const string& address, const unsigned char* subnet,
                                SocketFamily family);
    // The status changes waiting for the send thread, in order.
    queueStrStrPairs_t statusChanges();
    // The send thread's take: the waiting status changes, the queue left
    // empty and its event reset.
    queueStrStrPairs_t takeStatusChanges();
    // One wake-up of the send thread: the status changes taken, the own
    // interfaces checked (at most once per heartbeat interval), and the
    // machines the changes name sent to the central manager and the
    // resource manager (206).
    void sendStatusChanges();
    // The own interfaces now down are mailed once each; those up again are
    // forgotten. The caller holds local_down_adapters_lock.
    void checkLocalAdapters();
    // One batch of received heartbeats (sender address, receive time),
    // oldest first, applied to the table: each interface that came up is
    // queued as a status change (machine name, address) and the send
    // thread woken.
    void applyHeartbeats(const queueStrTimePairs_t& batch);

    // ---- the heartbeat threads ----
    // At most this much of a datagram is read.
    enum { HEARTBEAT_DATAGRAM_BYTES = 128 };
    // One datagram on the heartbeat port: one that begins with the
    // heartbeat string is queued with its sender's address and the time;
    // any other is logged (escaped, at most once a minute) and dropped.
    void heartbeatDatagram(const char* bytes, size_t length, const struct sockaddr* from);
    // The update thread's take: the queued heartbeats, the queue left
    // empty and its event reset.
    queueStrTimePairs_t takeHeartbeats();
    // The valid addresses of the own machine's interfaces (the heartbeat
    // listener binds each).
    std::vector<string> ownHeartbeatAddresses();

    // ---- the heartbeat map (190) ----
    // Pairs each valid interface of `sendMachine` with every valid own
    // interface on its subnet and queues the map to its start daemon. 0, or
    // -1 when the subnet of one of its interfaces could not be computed.
    // The caller holds both machines' locks.
    int generateHeartbeatMap(RegMgrMachine* sendMachine);
    // The pairs of one start daemon interface: 1, or -1 when the subnet of
    // an own interface could not be computed (the pairs so far are kept).
    int insertMatchedHeartbeatPairs(QvAdapterHeartbeat* hb, const string& sendIpAddress,
                                    const unsigned char* sendAdpSubnet);

    // The heartbeat settings in force (a reread with a bad value keeps the
    // old one).
    int adapterHeartbeatInterval() const { return hb_interval.load(); }
    int adapterHeartbeatPort() const { return hb_port.load(); }
    int adapterHeartbeatRetries() const { return hb_retries.load(); }

    // ---- the energy coefficient cache (energy_lock) ----
    // -1 not received yet, 0 the energy function is disabled, 1 coefficients
    // held.
    int energyHasData();
    bool energyRequestOutstanding();
    // A 189 to a resource manager that answers 249 went out: a request is
    // outstanding (the cached values stay until its answer).
    void energyRequested();
    // The 249 answer: 1 with `coefficients` (taken), or 0.
    void energyAnswered(int has_data, QvCoEfficients* coefficients);
    // Calls `use` with the cached coefficients (null when none) under the
    // lock held for read.
    template <class F>
    void withCoefficients(F use) {
        energy_lock.pr();
        use(engCoeff);
        energy_lock.v();
    }
    // Calls `use(hasData, prepareEnergyData, engCoeff)` under the lock held
    // for read.
    template <class F>
    void withEnergyCache(F use) {
        energy_lock.pr();
        use(hasData, prepareEnergyData, engCoeff);
        energy_lock.v();
    }

protected:
    // ---- members, in the order of their construction ----
    std::atomic<bool> _need_update{false};
    std::atomic<bool> _can_update{false};
    queueStrTimePairs_t hbStatusQueue;
    Semaphore* hbStatusQueueLock;  // "Heartbeat Status Queue"
    Event* hbStatusEvent;
    queueStrStrPairs_t statusChangeQueue;
    Semaphore* statusChangeQueueLock;  // "Status Change Queue Lock"
    Event* statusChangeEvent;
    MonitorMachines monitor_thread;
    ForwardStartdUpdateTimer forward_startd_update_thread;
    SimpleVector<string> _regionDownSubnetList;
    std::map<string, SubnetTracker> _mapSubnets;  // by _subnetId
    Semaphore _mapSubnetsLock;
    SimpleVector<string> _regionMachineNames;
    Semaphore _regionMachineNamesLock;
    RawDgramListenInfo RegMgrAdapterHBlistenInfo;
    IntervalCount foreign_datagrams{60};  // the listener's thread only
    Mutex unix_path_mtx;  // guards the path below
    string regional_mgr_unix_stream_path;
    InetListenInfo regionalManagerStreamListenInfo;
    // The start-up barrier: held shared by the three listeners until each
    // reported its open.
    Semaphore* listening_count = nullptr;
    Semaphore* local_down_adapters_lock;  // "Check Down Region Manager"
    long local_down_adapters_check = 0;
    std::list<string> local_down_adapters;
    RegionUpdateTimer update_timer;
    StatusManagementTimer statusMgtTimer;
    RASModuleTimer _ras_timer;
    bool prepareEnergyData = false;
    int hasData = -1;
    QvCoEfficients* engCoeff = nullptr;
    Semaphore energy_lock;
    AdapterStatusPath adapterStatusPath;  // "Adapter Status Path"

    // The heartbeat settings in force.
    std::atomic<int> hb_interval{0};
    std::atomic<int> hb_port{0};
    std::atomic<int> hb_retries{0};
    std::atomic<int> hb_family{AfInet};
    // init_params has taken settings once: a bad value on a reread keeps
    // the old one instead of ending the daemon.
    bool heartbeat_settings_read = false;

    void readHeartbeatSettings();
    // The failure report's first line, then `what` (logged too), to the
    // administrators.
    void mailAdministrators(const string& what);
    void makeRasModule();
    void startRegionalManagerConnectionThread();
    void startUnixConnectionThread();
    // The heartbeat listener on every own interface's address.
    void startHeartbeatListener();
    // The update and send threads and the status timer (every
    // ADAPTER_HEARTBEAT_INTERVAL, set once).
    void startHeartbeatThreads();
    static void adapterStatusUpdate(void* self);
    static void sendAdapterStatus(void* self);
    void stopTimers();
    // SIGTERM, SIGINT and SIGQUIT: the line, then the end with status 0.
    void signalShutdown(const char* line);
    // A listener's open failed: startThreads sends no notice.
    std::atomic<bool> open_failed{false};
};

#endif
