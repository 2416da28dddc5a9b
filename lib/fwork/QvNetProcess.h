// The daemon's process object: NetProcess with the machine registry, the
// queues to the central manager and the resource manager, the current
// central manager (which the central manager's orders are checked against),
// the signal hooks and the orderly end. A daemon derives from it, fills the
// command table in its initialize and overrides the hooks it needs; each
// hook here does the least its comment says. One object per process
// (theQvNetProcess); `cm_mtx` guards the central manager and resource
// manager names and machines, `config_mtx` the configuration in force,
// everything else is set during start-up.
//
// The process reads its configuration from the segment the configurator
// published for its installation (ShmConfigurationReader: the master file
// QUIVR_CONFIG names, else /etc/Quivr.cfg; without a current segment the
// configurator runs once) in initialize and again on every reconfiguration;
// the settings hooks below answer from it, with their built-in defaults
// where it sets nothing. A setter called before main wins
// over both. A program with no installation (the self-check) runs on the
// built-in defaults alone when it says so (useBuiltInDefaults).
#ifndef QV_FWORK_QV_NET_PROCESS_H
#define QV_FWORK_QV_NET_PROCESS_H

#include <sys/types.h>

#include <atomic>
#include <memory>

#include "fwork/NetProcess.h"
#include "fwork/RouteDaemon.h"
#include "fwork/TransactionProcess.h"
#include "thread/Mutex.h"

class CMStreamQueue;
class Configuration;
class Job;
class QvStream;
class MachineQueue;
class MachineStreamQueue;
class OutboundTransAction;
class QvConfig;
class QvMCluster;
class SslSecurity;
class NetRecordStream;
class Step;
enum DataType : int;  // job/ReturnData.h

class RemoteCmdParms;
class ReturnData;

class QvNetProcess : public NetProcess, public TransactionProcess {
public:
    // `daemon_flag` (1 for a daemon, 2 for a single-threaded program) is
    // kept for the subclass.
    explicit QvNetProcess(int daemon_flag = 1);
    ~QvNetProcess() override;

    static QvNetProcess* theQvNetProcess;

    // ---- results to a command that waits, on any cluster ----
    // (fwork/cluster.) Every result names the command's host and port; a
    // port of 0 or less sends nothing (logged). The caller keeps `data`
    // (the transaction takes a reference of its own).
    // `data` toward the command: as RemoteReturnCmd to the job-queue daemon
    // `schedd` of `cluster`, which relays it, or straight to the command's
    // port when `cluster` is this cluster (or empty). 0 when queued, -1.
    static int sendReturnData(ReturnData* data, const string& cluster, const string& schedd);
    // A submission's or a move's result (a SubmitReturnData) for `job`'s
    // command: its submit host (a move's: the command host of the job's
    // cluster information) and socket port. `origin` CMD_FROM_LOCAL_SCHEDD
    // goes straight there; CMD_FROM_REMOTE_SCHEDD goes through the job's
    // sending daemon of its submitting cluster, and a move's final result
    // from there has flags 1. 0 when queued, -1.
    static int sendSubmitReturnData(Job* job, int origin, DataType kind, int command, int rc, const string& message);
    // A remote command's result (a ReturnData of `kind`) for the command on
    // OrigHostName at SocketPort of `parms`: straight there from this
    // cluster's side (CMD_FROM_LOCAL_SCHEDD), else through LocalOutboundSchedd
    // of OrigCluster. 0 when queued, -1.
    static int sendCmdReturnData(RemoteCmdParms* parms, int origin, DataType kind, int command, int rc,
                                 const string& message);

    // ---- start-up ----
    // NetProcess::initialize, then: reads the configuration (a failed read
    // is logged with every fault's file and line and ends start-up: 1),
    // puts its host map in force (or loads hostMapFile() when a setter or
    // an override names another), makes the local machine (myHostName())
    // and runs do_sec_setup().
    int initialize(int argc, char** argv) override;
    // At start-up (config): init_queues(). On each later run (a
    // reconfiguration, under the configuration write lock): rereads the
    // configuration first; when the read is whole the new one is put in
    // force (host map, do_sec_setup, mail settings), otherwise the one in
    // force stays and the faults are logged. Then init_queues().
    void init_params() override;
    // Makes the spool directory (spoolDirectory()) when it is set and
    // missing (mode 0700).
    virtual void init_spool();
    // The security layer from the configuration in force: the machine
    // policy (machine list, MACHINE_AUTHENTICATE), the administrator and
    // daemon users, the credential method (SECURITY_METHOD). Runs at start-up
    // and on each reconfiguration that read a new configuration; an override
    // calls it. On built-in defaults it leaves the layer's own defaults
    // (credentials on, the host map alone names machines). 0, or -1 when the
    // configured method is not available (credentials stay on).
    virtual int do_sec_setup();
    // The hosts of the other clusters of the multicluster configuration in
    // force, for the machine policy (none without multicluster).
    static void installClusterHosts();
    // Reconfiguration: the configuration lock for write, init_params(),
    // release. The SIGHUP hook's work; a daemon with more to redo overrides
    // it and calls init_params the same way.
    virtual void reconfig();

    // ---- the configuration ----
    // The configuration in force; null on built-in defaults. It is replaced
    // whole by a reconfiguration, never changed: a caller's copy stays valid
    // for as long as it keeps it, and one that holds the configuration lock
    // shared sees the same configuration throughout.
    std::shared_ptr<const Configuration> configuration() const;
    // Before main: read no configuration and answer every setting with the
    // built-in defaults.
    void useBuiltInDefaults() { built_in_defaults = true; }
    bool onBuiltInDefaults() const { return built_in_defaults; }
    // The stream's verified user is an administrator (QUIVR_ADMIN, exact
    // names); 1 or 0. Answers from the credential, never from a name in the
    // request (qvrapi/security).
    static int verify_sec_admin(const NetRecordStream& stream);
    // Makes (once) and configures the queues to the central manager's
    // negotiator and collector ports and to the resource manager, applies the
    // retry pauses, and points them at the managers of centralManagerHost()
    // and resourceManagerHost() when those are set.
    virtual void init_queues();
    // The central manager is now `newcm` (null: none known): the central
    // manager queues go to it, and its name is what the central manager's
    // orders are checked against.
    virtual void reset_cm_queues(Machine* newcm);
    // Delivers what is queued to the central manager's negotiator now
    // (MachineQueue::drain).
    virtual void drainNegotiator();
    // The configuration object of the process; none here (null).
    virtual QvConfig* allocateConfig() { return nullptr; }
    virtual const char* myDCEName() { return "QvNetProcess_DCE"; }
    // Mail and other clusters; nothing here.
    virtual void sendRemoteMail(string&, string&, string&, string&, string*) {}
    virtual void sendLocalMailAdmin(string&, string&, string&, string&, string&) {}
    virtual void startClusterDownThread(QvMCluster*) {}
    virtual void startClusterUpThread(QvMCluster*) {}

    // ---- the end ----
    // The framework's part of a shutdown: marks the process shutting down
    // (listeners and connections end at their next look, the queues keep
    // delivering). Returns; a daemon's own shutdown goes on from here.
    virtual void shutdown();
    // The orderly end: shutdown(), wakeUpListenSockets(), the caller's hold
    // on the configuration lock released, waitForListenSockets(), the log
    // buffer written to the log when `rc` is not 0, printing disabled, and
    // the process ends with `rc` (without static destructors, which would
    // run beside live threads). A second call while the first runs ends the
    // process at once with the first code. Never returns.
    void exit(int rc) override;
    bool shuttingDown() const { return shutting_down.load() != 0; }

    // ---- signal hooks (SignalHooks) ----
    // "SIGHUP occurred. ..." under D_JOB, then reconfig().
    void handleSighup() override;
    // "SIGTERM occurred, exiting." (and the same for SIGQUIT and SIGINT)
    // under D_JOB, then exit(0).
    void handleSigterm() override;
    void handleSigquit() override;
    void handleSigint() override;
    // Routes `sig` to its hook through the signal thread; 0, or -1.
    int registerSignal(int sig);
    // Registers SIGHUP, SIGINT, SIGQUIT and SIGTERM; SIGPIPE is ignored.
    void set_sigs() override;
    virtual void handleSigpipe() {}

    // ---- queues of the managers (each takes the transaction: when it is not
    // queued, which happens while no such manager is known, it is released)
    int queueNegotiator(OutboundTransAction* t);
    int queueCollector(OutboundTransAction* t);
    int queueResourceManager(OutboundTransAction* t);
    // The region manager of this machine's region.
    int queueRegionalManager(OutboundTransAction* t);
    // The result of one moved job (a MoveSpoolReturnData: `rc`, `message`,
    // the job's id and `delete_job`) to the move-spool command waiting on
    // `host` at `port`, queued there as a result to an API process (136).
    // 1 when queued; 0 when `host` is not known. Defined in the job layer
    // beside the record (job/ReturnDataOutboundTransaction).
    int sendMoveSpoolReturnData(Job* job, DataType type, int rc, const string& message, int port,
                                const string& host, int delete_job);
    // A moved job's files from the failed daemon's `spool`, on a stream at
    // the record after the job: its executables, one file record each
    // (1, or 0 when one cannot be read or sent), and its job command file
    // flag record with, after a 1, the file (1, or 0). Defined with the
    // spool move call (api/movespool).
    int sendExecutablesFromSpool(QvStream& stream, Job* job, const string& spool);
    int sendUsersJCF(QvStream& stream, Job* job, const string& spool);
    // The start daemon of this machine (a starter's only peer but its
    // step's): its Unix socket, commDirectory() + "/" +
    // StartdUnixStreamFileName, until disableLocalStartdQueue(); from then
    // on its stream port (startdStreamPort()) on the local machine, for
    // this and every later transaction. Takes `t` as the queues do; 1 when
    // queued.
    int queueLocalStartd(OutboundTransAction* t);
    void disableLocalStartdQueue();
    MachineStreamQueue* localStartdQueue() const { return local_startd_queue; }
    // STARTD_STREAM_PORT (9611).
    virtual int startdStreamPort() { return configuredInt("STARTD_STREAM_PORT", 9611); }
    CMStreamQueue* negotiatorQueue() const { return negotiator_queue; }
    CMStreamQueue* collectorQueue() const { return collector_queue; }
    MachineStreamQueue* resourceManagerQueue() const { return resmgr_queue; }
    MachineStreamQueue* regionalManagerQueue() const { return regmgr_queue; }

    // ---- the region manager of this machine's region ----
    // Makes (once) and configures the queue to the region manager's port.
    virtual void init_regional_manager_queues();
    // Points the queue at regionManagerHost() when that is set and no
    // region manager is known yet.
    virtual void init_regional_manager();
    // Switches to the region manager of that name ("" : none known).
    void regmgrChange(const string& name);
    Machine* regionalManager();
    // The region manager's host: a notice's (regmgrChange), else the first
    // of REGION_MGR_LIST of this machine's region; "" when the machine has
    // no region or the region lists none.
    virtual string regionManagerHost();

    // ---- managers ----
    string centralManagerName() override;  // TransactionProcess
    Machine* centralManager();
    // Switches to the central manager / resource manager of that name.
    void cmChange(const string& name);
    void resdChange(const string& name);
    Machine* resourceManager();

    // ---- the master's arguments and the orphan check ----
    // A daemon the master starts takes the master's arguments before any
    // option of its own: -f (counted), -d (the start daemon comes up
    // drained), -c DIR (its communication directory), -C DIR (its core-dump
    // folder) and -v (the version banner on standard output, then status 0).
    // Called before main. The index of the first argument that is not the
    // master's, or -1 after the usage line when -c or -C has no value.
    int takeMasterArguments(int argc, char** argv);
    // The same for a daemon with no options of its own: 0 when every
    // argument is the master's; otherwise the usage line on standard error
    // and 1.
    int takeDaemonArguments(int argc, char** argv);
    // "<program>: Quiverstack version <release>" through the default printer.
    void printVersionBanner();
    int foregroundCount() const { return foreground_count; }
    bool startDrained() const { return start_drained; }
    // Once the parent this daemon had at start, the installation's master
    // program (MASTER), is no longer its parent: "2539-452 ... is orphaned!
    // Exiting..." and the daemon's orderly end (SIGTERM to itself, once).
    // Nothing for a daemon some other process started. Called by the
    // daemons' interval timers.
    virtual void check_orphan();
    // The parent at start when it is the installation's master, else 0.
    pid_t masterParent() const { return master_parent; }

    // ---- the system's daemon ports (the master's start-up check) ----
    struct DaemonPort {
        const char* service;
        int port;
    };
    enum { DAEMON_PORT_COUNT = 8 };
    // Fills daemonPorts() from the settings, in this order: the start
    // daemon (STARTD_STREAM_PORT), the central manager's negotiator and
    // collector, the job-queue daemon (SCHEDD_STREAM_PORT) and its status
    // port (SCHEDD_STATUS_PORT), the master, the resource manager and the
    // region manager (regionManagerPort()).
    void set_daemon_port_numbers();
    const DaemonPort* daemonPorts() const { return daemon_ports; }
    // Non-zero when a listening TCP socket on `port` is bound to this
    // machine's address or to the wildcard address, as the kernel's socket
    // tables (/proc/net/tcp, tcp6, through the Env's files) show it; a
    // listener on another local address does not count, since several
    // machines of a loopback block share one host in the tests.
    int daemon_running(int port);

    // ---- a silent central manager ----
    // The failover silence limit, seconds, as the masters count it:
    // FAILOVER_HEARTBEAT_INTERVAL (300; not positive: 300) times
    // FAILOVER_HEARTBEAT_RETRIES (6; not positive: 6).
    int cmSilenceLimit();
    // An attempt of a central manager queue to `cm` succeeded or failed.
    // Once the attempts to one central manager have failed for longer than
    // the silence limit (on the Env's clock), cmRecovery(its name, the
    // seconds) is called, once per outage; a success, or attempts to
    // another central manager, end the outage.
    void cmAttempted(Machine* cm, bool ok);

    // ---- small defaults ----
    virtual void regmgrRecovery(string, int) {}
    virtual void cmRecovery(string, int) {}
    virtual QV_RouteDaemon transactionOrigin() { return QV_XactIgnore; }
    virtual int statusUpdateAck(int ack, Step*) { return ack; }
    virtual const string& getProcessUidName() { return user_name; }
    virtual void adapterFailure(const string&) {}
    virtual void adapterRecovery(const string&) {}
    virtual void set_reconfig_adapters() {}
    virtual void clear_reconfig_adapters() {}
    virtual void set_dynamic_adapters() {}
    virtual void clear_dynamic_adapters() {}
    virtual void set_reconfig_adapters_ioctl_only() {}
    virtual int get_reconfig_adapters_ioctl_only() { return 0; }
    virtual int get_reconfig_adapters() { return 0; }
    virtual int get_dynamic_adapters() { return 0; }
    virtual int switchTableIndex() { return 0; }
    // The communication directory; an empty one is first set from
    // configuredCommDirectory().
    virtual const string& commDirectory();

    // ---- settings (the configuration's, else the built-in default) ----
    // The host map file, HOST_MAP_FILE ("" : none; hosts resolve through
    // the system).
    virtual string hostMapFile();
    // The name this process runs as: QuivrHostName of the master file (a
    // private test installation), else gethostname.
    virtual string myHostName();
    // The managers' host names ("" : not known yet): a setter's, else the
    // one a master's notice last named (cmChange, resdChange), else the
    // first of CENTRAL_MANAGER_LIST / RESOURCE_MGR_LIST.
    virtual string centralManagerHost();
    virtual string resourceManagerHost();
    // Ports of the peers the framework's queues go to:
    // NEGOTIATOR_STREAM_PORT (9614), COLLECTOR_STREAM_PORT (9612),
    // RESOURCE_MANAGER_STREAM_PORT (9618), REGION_MANAGER_STREAM_PORT
    // (9680), MASTER_STREAM_PORT (9616).
    virtual int negotiatorPort() { return configuredInt("NEGOTIATOR_STREAM_PORT", 9614); }
    virtual int collectorPort() { return configuredInt("COLLECTOR_STREAM_PORT", 9612); }
    virtual int resourceManagerPort() {
        return configuredInt("RESOURCE_MANAGER_STREAM_PORT", 9618);
    }
    virtual int regionManagerPort() { return configuredInt("REGION_MANAGER_STREAM_PORT", 9680); }
    virtual int masterStreamPort() { return configuredInt("MASTER_STREAM_PORT", 9616); }
    // Pauses between retries of the machine queues, milliseconds:
    // QUEUE_RETRY_DELAY (1000) and QUEUE_RETRY_MAX_DELAY (60000).
    virtual int queueRetryDelay() { return configuredInt("QUEUE_RETRY_DELAY", 1000); }
    virtual int queueRetryMaxDelay() { return configuredInt("QUEUE_RETRY_MAX_DELAY", 60000); }
    // COMM ("/tmp").
    virtual string configuredCommDirectory() { return configuredText("COMM", "/tmp"); }
    // SPOOL ("" : none).
    virtual string spoolDirectory() { return configuredText("SPOOL", ""); }

    // ---- accounting (ACCT, read again by every init_params) ----
    enum { A_ON = 0x1, A_DETAIL = 0x2, A_RES = 0x8 };
    int acctFlags() const { return acct_t.load(); }
    // Sets or clears A_ON (a history write that failed clears it until the
    // next reading of the configuration).
    void acctOn(bool on);

    // The log hooks read the settings of logTag() (<D> below; myDebugName()
    // unless a daemon names its settings otherwise) when the process has one: <D>_LOG names the log file, <D>_DEBUG the flags,
    // MAX_<D>_LOG the size, <D>_LOG_BUFFER_SIZE the buffer and
    // TRUNC_<D>_LOG_ON_OPEN the truncation; what is not set keeps
    // NetProcess's answer.
    virtual const char* logTag() { return myDebugName(); }
    void form_logfilename(string& name) override;
    string get_debugflags() override;
    int get_max_log_size() override;
    int get_max_logbuffer_size() override;
    int get_trunc_on_open() override;

    // A keyword of the configuration in force, or `fallback` when there is
    // none or it does not set the keyword (a number that does not read as
    // one also gives `fallback`).
    string configuredText(const char* keyword, const char* fallback) const;
    int configuredInt(const char* keyword, int fallback) const;

    void setHostMapFile(const char* path) { host_map_file = path; }
    void setHostName(const char* name) { host_name = name; }
    void setCentralManagerHost(const char* name) { central_manager_host = name; }
    void setResourceManagerHost(const char* name) { resource_manager_host = name; }

protected:
    // Reads the installation's configuration and, when whole, puts it in
    // place (the caller applies it). 0, or -1 with the faults logged and the
    // one in force kept.
    int readConfiguration();
    // The host map of the configuration, or the file hostMapFile() names
    // when that is another one.
    void installHostMap();

    // The accounting flags from ACCT.
    void readAcctFlags();

    int daemon_flag;
    DaemonPort daemon_ports[DAEMON_PORT_COUNT] = {};
    int foreground_count = 0;
    bool start_drained = false;
    // Set by initialize from the configuration read there.
    pid_t master_parent = 0;
    std::atomic<bool> orphaned{false};
    std::atomic<int> acct_t{0};
    std::atomic<int> shutting_down{0};
    std::atomic<int> exiting{0};
    std::atomic<int> exit_code{0};
    bool params_read = false;  // init_params has run once
    // TLS between clusters, set up by a daemon that serves other clusters
    // over it (installed as SslSecurity::installed() too); null without.
    SslSecurity* ssl_security = nullptr;
    CMStreamQueue* negotiator_queue = nullptr;  // creator's reference held
    CMStreamQueue* collector_queue = nullptr;
    MachineStreamQueue* resmgr_queue = nullptr;
    MachineStreamQueue* regmgr_queue = nullptr;
    MachineStreamQueue* local_startd_queue = nullptr;  // creator's reference held
    bool local_startd_by_port = false;
    string comm_directory;
    string host_map_file;
    string host_name;
    string central_manager_host;
    string resource_manager_host;

private:
    int queueTo(MachineQueue* queue, OutboundTransAction* t, const char* which);
    // The settings other framework families keep for the process: the
    // administrator's identity, mail and the listeners' limits.
    void applySettings(const Configuration& config);

    // "<D>" + suffix for the log settings, with `prefix` before it; "" when
    // the process has no debug name.
    string daemonKeyword(const char* prefix, const char* suffix);

    bool built_in_defaults = false;
    mutable Mutex config_mtx;  // guards `current`
    std::shared_ptr<const Configuration> current;

    // The first entry of a manager list setting, "" when empty.
    string firstListed(const char* keyword) const;

    Mutex cm_mtx;  // guards the managers below and the notified names
    string notified_cm;
    string notified_resd;
    string notified_regmgr;
    Machine* central_manager = nullptr;
    Machine* resource_manager = nullptr;
    Machine* regional_manager = nullptr;

    Mutex cm_outage_mtx;  // guards the outage below
    Machine* outage_cm = nullptr;  // failing since outage_since (seconds); null: none
    long long outage_since = 0;
    bool outage_reported = false;
};

// A distributed file system's process authentication group: none on this
// system, so there is nothing to join. Returns 0.
int afs_SetPag();

#endif
