// The daemon's process object: NetProcess with the machine registry, the
// queues to the central manager and the resource manager, the current
// central manager (which the central manager's orders are checked against),
// the signal hooks and the orderly end. A daemon derives from it, fills the
// command table in its initialize and overrides the hooks it needs; each
// hook here does the least its comment says. One object per process
// (theQvNetProcess); `cm_mtx` guards the central manager and resource
// manager names and machines, everything else is set during start-up.
//
// Settings the configuration does not give yet (ports, host map file,
// retry pauses, communication directory, the managers' hosts) come from
// the hooks below with built-in defaults, or from the setters before main.
#ifndef QV_FWORK_QV_NET_PROCESS_H
#define QV_FWORK_QV_NET_PROCESS_H

#include <atomic>

#include "fwork/NetProcess.h"
#include "fwork/RouteDaemon.h"
#include "fwork/TransactionProcess.h"
#include "thread/Mutex.h"

class CMStreamQueue;
class MachineQueue;
class MachineStreamQueue;
class OutboundTransAction;
class QvConfig;
class QvMCluster;
class NetRecordStream;
class Step;

class QvNetProcess : public NetProcess, public TransactionProcess {
public:
    // `daemon_flag` (1 for a daemon, 2 for a single-threaded program) is
    // kept for the subclass.
    explicit QvNetProcess(int daemon_flag = 1);
    ~QvNetProcess() override;

    static QvNetProcess* theQvNetProcess;

    // ---- start-up ----
    // NetProcess::initialize, then: loads the host map (hostMapFile()),
    // makes the local machine (myHostName()) and runs do_sec_setup().
    int initialize(int argc, char** argv) override;
    // Reloads the host map when it has one, then init_queues(). Runs at
    // start-up (config) and again on each reconfiguration.
    void init_params() override;
    // Makes the spool directory (spoolDirectory()) when it is set and
    // missing (mode 0700).
    virtual void init_spool();
    // The security set-up; nothing here. 0.
    virtual int do_sec_setup() { return 0; }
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
    // Reconfiguration: the configuration lock for write, init_params(),
    // release.
    void handleSighup() override;
    // "SIGTERM occurred, exiting." (and the same for SIGQUIT and SIGINT)
    // under 0x100000, then exit(0).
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
    CMStreamQueue* negotiatorQueue() const { return negotiator_queue; }
    CMStreamQueue* collectorQueue() const { return collector_queue; }
    MachineStreamQueue* resourceManagerQueue() const { return resmgr_queue; }

    // ---- managers ----
    string centralManagerName() override;  // TransactionProcess
    Machine* centralManager();
    // Switches to the central manager / resource manager of that name.
    void cmChange(const string& name);
    void resdChange(const string& name);
    Machine* resourceManager();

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
    const string& commDirectory();

    // ---- settings until the configuration supplies them ----
    // The host map file ("" : none; hosts resolve through the system).
    virtual string hostMapFile() { return host_map_file; }
    // The name this process runs as (gethostname by default).
    virtual string myHostName();
    // The managers' host names ("" : not known yet).
    virtual string centralManagerHost() { return central_manager_host; }
    virtual string resourceManagerHost() { return resource_manager_host; }
    // Ports of the peers the framework's queues go to.
    virtual int negotiatorPort() { return 9614; }
    virtual int collectorPort() { return 9612; }
    virtual int resourceManagerPort() { return 9618; }
    virtual int masterStreamPort() { return 9616; }
    // Pauses between retries of the machine queues, milliseconds.
    virtual int queueRetryDelay() { return 1000; }
    virtual int queueRetryMaxDelay() { return 60000; }
    virtual string configuredCommDirectory() { return string("/tmp"); }
    virtual string spoolDirectory() { return string(); }

    void setHostMapFile(const char* path) { host_map_file = path; }
    void setHostName(const char* name) { host_name = name; }
    void setCentralManagerHost(const char* name) { central_manager_host = name; }
    void setResourceManagerHost(const char* name) { resource_manager_host = name; }

protected:
    int daemon_flag;
    std::atomic<int> shutting_down{0};
    std::atomic<int> exiting{0};
    std::atomic<int> exit_code{0};
    bool params_read = false;  // init_params has run once
    CMStreamQueue* negotiator_queue = nullptr;  // creator's reference held
    CMStreamQueue* collector_queue = nullptr;
    MachineStreamQueue* resmgr_queue = nullptr;
    string comm_directory;
    string host_map_file;
    string host_name;
    string central_manager_host;
    string resource_manager_host;

private:
    int queueTo(MachineQueue* queue, OutboundTransAction* t, const char* which);

    Mutex cm_mtx;  // guards the two managers below
    Machine* central_manager = nullptr;
    Machine* resource_manager = nullptr;
};

#endif
