// The master daemon's one process object (Master::theMaster). It starts
// under the framework's main loop: initialize reads the options and makes
// the command table, config reads and checks the configuration
// (init_environ, init_params), init_printer opens the log, set_sigs routes
// the signals and startThreads opens the listeners and waits until each has
// reported its open (listening_count). SIGHUP rereads the configuration
// (reconfigCmd); SIGTERM and SIGQUIT start the one orderly shutdown
// (sigShutdown), which ends the process with 0, a fatal condition the same
// shutdown with 1 (fatalShutdown); exit(rc) ends it at once through
// shutdown(); restart_master re-executes the program with "-r".
//
// The members are grouped by role; each group has its lock, named beside
// it. The configuration values are written by init_params only, on the
// main thread at start-up and under the configuration write lock later;
// readers hold the configuration lock shared.
#ifndef QV_MASTER_MASTER_H
#define QV_MASTER_MASTER_H

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "MasterTimers.h"
#include "fwork/InetListenInfo.h"
#include "fwork/QvNetProcess.h"
#include "thread/Condition.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"
#include "util/RASModuleTimer.h"
#include "util/SimpleVector.h"
#include "util/String.h"
#include "util/UiList.h"

template <class T>
class Vector;

class CtlParms;
class DaemonProcess;
class LocalMailer;
class FileSystemIntervalTimer;
class MasterUserProcess;
class Printer;
class QvMachine;
class QvRegion;

// One machine of a manager role's list (central manager, resource manager
// or a region manager), in priority order; the list owns it.
struct CM_ENTRY {
    string name;
    // When the machine was last heard from (or taken as active).
    time_t time_of_last_heartbeat = 0;
    // 1: heard from within the silence limit; 0: silent for it.
    int state = 0;
};
struct ManagerRole;
struct RoleExchange;

// Set by -q: no banner.
extern int quietmode;

class Master : public QvNetProcess {
public:
    enum daemon_index { CM = 0, SCHEDD = 1, STARTD = 2, KBDD = 3, REGMGR = 4, RESD = 5, MAX_DAEMON_COUNT = 6 };
    enum Shutdown_t { SHUTDOWN_NOT_ACTIVE = 0, SHUTDOWN_ACTIVE = 1 };
    // MachineType bits: primary and alternate of each role.
    enum {
        PRIMARY_CM = 0x1,
        ALTERNATE_CM = 0x40,
        PRIMARY_REGMGR = 0x200,
        ALTERNATE_REGMGR = 0x400,
        PRIMARY_RESD = 0x800,
        ALTERNATE_RESD = 0x1000,
    };
    // The switch the master turns on while it stops daemons, when
    // QV_ENABLE_TCP_REUSE asks for it (through the Env's files).
    static const char* const TCP_REUSE_SWITCH;
    // The PATH of a set-user-id start, which takes nothing of the caller's.
    static const char* const FIXED_PATH;
    // How long the rc script may run before it is killed: it runs under the
    // configuration write lock of a reread.
    enum { RC_SCRIPT_DEADLINE_MS = 60000 };

    explicit Master(int daemon_flag = 1);
    ~Master() override;

    static Master* theMaster;
    // main detaches from the terminal (cleared by a first argument -f).
    static int background;

    // The root check, then the framework's run loop. Returns only when
    // start-up ends early (its code).
    int main(int argc, char** argv) override;

    // ---- start-up hooks ----
    int initialize(int argc, char** argv) override;
    void config() override;
    void init_printer(int filedup) override;
    void set_sigs() override;
    void startThreads() override;
    // The usage text, then exit(1).
    void usage() override;
    // The version banner with the program's name.
    void printBanner();
    void init_params() override;
    // Fills the environment the master and its children run with: PATH
    // when the environment has none.
    void init_environ();
    // Runs the rc script of the QuivrUserid user's home (".qvrc") when it
    // is safe to (see RcScript.h).
    void run_quivrrc();

    // ---- identity, ports, log ----
    const char* netprocessService() override;
    // MASTER_STREAM_PORT (9616) and MASTER_DGRAM_PORT (9617).
    int netprocessStreamPort() override { return masterStreamPort(); }
    int netprocessDgramPort() override { return configuredInt("MASTER_DGRAM_PORT", 9617); }
    // MASTER_CONFIG_PORT (9601).
    int masterConfigPort() { return configuredInt("MASTER_CONFIG_PORT", 9601); }
    const char* myName() override;
    const char* myDCEName() override;
    // The log hooks read MASTER_LOG, MASTER_DEBUG, MAX_MASTER_LOG,
    // MASTER_LOG_BUFFER_SIZE and TRUNC_MASTER_LOG_ON_OPEN.
    const char* logTag() override { return "MASTER"; }
    QV_RouteDaemon transactionOrigin() override { return QV_XactMaster; }
    QvConfig* allocateConfig() override;
    void set_dynamic_adapters() override;
    void clear_dynamic_adapters() override;
    int get_dynamic_adapters() override;
    // COMM, tested once for existence, read, write and execute; a directory
    // not usable ends the master with 1 after mail to the administrators.
    const string& commDirectory() override;

    // ---- listeners ----
    void handleOpenReturn(int rc) override;
    void startConfigConnectionThread();
    // The database thread of a master configured from a database: each
    // pass compares the database's change times with the configuration in
    // force and rereads when they differ. 0, or the thread start's failure.
    int startGetConfigFromDBThread();
    static void getConfigFromDBThread(void* master);
    // Has the database thread make a pass that starts after this call and
    // waits for its end (the caller holds no configuration lock); false at
    // once when there is no database thread.
    bool waitForDatabasePass();
    void wakeUpListenSockets() override;
    void waitForListenSockets() override;

    // ---- signals, reconfiguration and the end ----
    void handleSighup() override;
    void handleSigint() override;
    void handleSigquit() override;
    void handleSigterm() override;
    // Rereads the configuration; the caller holds the configuration lock
    // shared, and holds it again on return.
    void reconfigCmd();
    // The control command's shutdown: status 0.
    void shutdownCmd();
    // Starts the one orderly shutdown, with status 0 unless a fatal
    // condition set 1. A second call does nothing.
    void sigShutdown();
    // A fatal condition: the shutdown ends the process with 1, whoever
    // started it.
    void fatalShutdown();
    // The shutdown thread's work: timers, daemons, user processes, then
    // shutdown(). Never returns.
    static void startShutdown(void* master);
    // The framework's part, the listeners, the TCP switch, the RAS module,
    // the calling thread's configuration lock; then the process ends with
    // shutdown_rc. Never returns.
    void shutdown() override;
    // Ends the process with rc through shutdown(), or at once with 1 when a
    // shutdown runs already. Never returns.
    void exit(int rc) override;
    // Stops the daemons and re-executes MasterExec with "-r".
    void restart_master();

    // ---- control orders passed on (control/MasterRelays.cpp) ----
    // `daemon` is 1 for the job-queue daemon, 4 for the start daemon.
    void sendDrainCommand(int daemon);
    void sendDrainClassCommand(int daemon, CtlParms* parms);
    void sendFlushCommand();
    void sendSuspendCommand();
    void sendResumeCommand(int daemon);
    void sendResumeClassCommand(int daemon, CtlParms* parms);
    void sendAcctEventCommand(CtlParms* parms);
    void sendDumplogsCommand();
    void sendDumplocksCommand();
    // Switches the daemons' log printing and then the master's own; returns
    // 1 when the master printed before the call, so a caller can restore it.
    int enableLogs(int on);
    void enableSavelogs(int on);
    void enableAccounting(int on);
    void enableReservationAccounting(int on);
    // The framework's part, then SIGUSR2 to every running daemon.
    void handleSigusr2() override;
    static void sigintShutdownRestart(void* master);
    void stopTimers();
    void modifyTCPreuse();
    void restoreTCPreuse();

    // ---- the checks on the terminal, the banner, the detach, -V and -E ----
    // The version files whose first lines must agree, and the folder of the
    // resource manager's commands that -E lists.
    static const char* const RESMGR_VERSION_FILE;
    static const char* const SCHEDULER_VERSION_FILE;
    static const char* const RESMGR_COMMAND_DIR;
    // The pid main had before its fork: the waiting parent, the only
    // process the master kills to release it (0: main did not fork).
    static pid_t waiting_parent;
    // On a first start: the resource manager's name, the version files,
    // the daemon slots and the daemons' ports, then the banner and the
    // detach; with -V or -E the listing instead. Run by init_printer before
    // the log opens.
    void write_to_stderr();
    // One busy port, the headers before the first; "final" ends the
    // master with 1.
    void give_startup_errors(const char* service, int port);
    // The first of RESOURCE_MGR_LIST, "" when it lists none.
    string primaryResourceManager();
    // The -V (FullVersion 1) or -E (2) listing; ends the master.
    void versionListing(Printer* err);
    // Runs `path` with the one argument "-v" as root, no shell, and waits
    // for its end.
    void runVersionProgram(const string& path);
    // Kills the waiting parent of main while it is still this process's
    // parent.
    void releaseWaitingParent();
    // Standard input and output to "/dev/null", the waiting parent
    // released (a test records it instead).
    virtual void detachTerminal();

    // ---- the daemon slots (daemons/) ----
    // Fills the six flags (Master::daemon_index) of the daemons that belong
    // on this machine.
    void runnableDaemons(SimpleVector<int>& runnable);
    // The runnable set, each runnable slot validated: 1, or -1 when any
    // fails.
    int validateRunnableDaemons(SimpleVector<int>& runnable);
    // Brings the slot table in line with `runnable`: the records stopped
    // are appended to `stopped`. 1, or -1 after a failed validation.
    int startStopReconfig(SimpleVector<int>& runnable, UiList<DaemonProcess>& stopped);
    // The whole cycle; a failed validation shuts the master down once the
    // stopped daemons have ended.
    void moveDaemons();
    // Stops every daemon and waits until each has ended.
    void terminateDaemons();
    void terminateUserProcesses();
    void decrementRestartCounts();
    // The record in `slot`, null when it is empty (for tests).
    DaemonProcess* daemonInSlot(int slot);

    // ---- manager roles (roles/): the election, written once for the three
    // roles and driven by their ManagerRole constants. The role members
    // below are read and written under the configuration lock (the checks
    // and entering hold it for writing); a role timer's action reads the
    // state without it. ----
    void cmr_init();
    void resdr_init();
    void regmgrr_init();
    void free_cmr_list();
    void free_resdr_list();
    void free_regmgrr_list();
    // The caller (the role's timer) holds the configuration lock shared.
    void check_on_cm(time_t Timeout);
    void check_on_resd(time_t Timeout);
    void check_on_regmgr(time_t Timeout);
    void enter_CM_state();
    void enter_RESD_state();
    void enter_RegMgr_state();
    // `index`: the entry to be active from now on.
    void exit_CM_state(int index);
    void exit_RESD_state(int index);
    void exit_RegMgr_state(int index);
    void updateCMRentry(int index);
    void updateRESDRentry(int index);
    void updateRegMgrRentry(int index);
    void changeLastKnownCM(string& central_manager);
    void changeLastKnownRESD(string& resource_manager);
    void changeLastKnownRegMgr(string& regional_manager);
    void collectCMNodes(std::vector<QvMachine*>& mgr_nodes);
    void collectResdNodes(std::vector<QvMachine*>& mgr_nodes);
    void collectRegMgrNodes(QvRegion* region, std::vector<QvMachine*>& mgr_nodes);
    // Lowers the oldest resource manager version to `v` (-1: ignored).
    void oldestRESDVersion(int v);
    int oldestRESDVersion();
    void send_cm_heartbeats();
    void send_resd_heartbeats();
    void send_regmgr_heartbeats();
    // The role operations, once for the three roles.
    void initRole(const ManagerRole& role);
    void checkRole(const ManagerRole& role, time_t Timeout);
    void enterRole(const ManagerRole& role);
    void exitRole(const ManagerRole& role, int index);
    void updateRoleEntry(const ManagerRole& role, int index);
    void changeLastKnown(const ManagerRole& role, const string& name);
    void freeRoleList(const ManagerRole& role);
    void roleTimerAction(const ManagerRole& role, RoleTimer& timer);

    // ---- the masters' role exchange (failover/): heartbeats, requests,
    // retiring and the local daemons' time-out reports, written once for
    // the three roles. The handlers get the sending machine's name; the
    // transaction's thread holds the configuration lock shared. ----
    void cm_heartbeat(string& CM);
    void resd_heartbeat(string& RESD);
    void regmgr_heartbeat(string& RegMgr);
    void cm_request(char* machinename);
    void resd_request(char* machinename);
    void regmgr_request(char* machinename);
    void cm_retiring(char* altCM);
    void resd_retiring(char* altRESD);
    void regmgr_retiring(char* altRegMgr);
    void cm_timeout(string CM);
    void resd_timeout(string RESD);
    void regmgr_timeout(string regmgr);
    void send_CM_requests();
    void send_RESD_requests();
    void send_RegMgr_requests();
    void roleHeartbeat(const RoleExchange& exchange, const string& sender);
    void roleRequest(const RoleExchange& exchange, const string& sender);
    void roleRetiring(const RoleExchange& exchange, const string& sender);
    void roleTimeout(const RoleExchange& exchange, const string& manager);
    void sendRoleHeartbeats(const RoleExchange& exchange);
    void sendRoleRequests(const RoleExchange& exchange);
    // To the master of entry `index` of the role's list.
    void sendRoleRetiring(const RoleExchange& exchange, int index);
    // The entry of `sender` in the role's list (by name, or for the region
    // manager by machine record), -1 when it is not listed.
    int roleEntryOf(const RoleExchange& exchange, const string& sender);

    // ---- notices of a new manager received (notices/); called under the
    // configuration write lock. ----
    int cm_notify(string& CM);
    int resd_notify(string& resd);
    void regmgr_notify(string& RegMgr);
    void roleNotify(const RoleExchange& exchange, const string& manager);
    // Under shutting_down_lock, shared.
    Shutdown_t shuttingDown();

    // ---- notices of a new manager spread (notices/NoticeFanOut.cpp): to
    // this machine's daemons, the role's masters and the cluster. ----
    void sendLocalCMnotifications();
    void sendLocalRESDnotifications();
    void sendLocalRegMgrnotifications();
    void sendCMnotifications();
    void sendRESDnotifications();
    void sendRegMgrnotifications();
    void forwardCMnotifications();
    void forwardRESDnotifications();
    void forwardCMnotifyToAllRegions();
    // Region threads: each is handed one region reference and gives it back.
    static void startFwdCMNotifytoRegion(void* master, void* region);
    void forwardCMnotifyToRegion(QvRegion* region);
    static void startSendRESDNotifytoRegion(void* master, void* region);
    void sendRESDNotifyToRegion(QvRegion* region);
    // Direct notices to the cluster's (or the region's) masters outside
    // `exclude`, which is sorted and unique.
    void sendCMnotifyToRegionNodes(std::vector<QvMachine*>& exclude, QvRegion* region);
    void sendRESDNotifyToRegionNodes(std::vector<QvMachine*>& exclude, QvRegion* region);

    // ---- the active job-queue daemon hosts (notices/ActiveSchedds.cpp) ----
    // Replaces the list; it holds the references `list` came with, and
    // gives back those of the list it replaces.
    void setActiveSchedds(SimpleVector<QvMachine*>& list);
    // New vectors the caller deletes: every host, and the public ones in
    // turn (each call starts one host further).
    Vector<string>* getActiveSchedds();
    Vector<string>* getActivePublicSchedds();

    // ---- manager daemons started and stopped one slot at a time (roles/) ----
    void startCentralManager();
    void startResourceManager();
    void startRegionalManager();
    // Each returns once no process of the stopped record runs.
    void stopCentralManager();
    void stopResourceManager();
    void stopRegionalManager();
    void startManagerDaemon(int slot);
    void stopManagerDaemon(int slot);
    // Passes a protocol reset for host `name` on to the local daemons.
    void reset_protocol(string& name, int correct_protocol_version);

    // ---- mail to the administrators (mail/) ----
    void obituary(int status, const string& name, const string& executable, const string& log);
    void mail_exceeded_restarts_per_hour(const char* name);
    // `message`, with the last `lines` lines of the master's log when
    // `lines` is above 0.
    void mail_to_admin(const char* subject, const char* message, int lines);
    // The QUIVR_ADMIN entries, each followed by a blank; "" when none
    // qualifies (the list is empty or its first entry is).
    string adminRecipients();
    // Hands a mail on (a test records it instead).
    virtual void sendAdminMail(LocalMailer& mail);

    // ---- read by tests and later parts ----
    int shutdownRc();
    bool shutdownActive();
    int restartInterval() const { return RestartInterval; }
    int restartsPerHour() const { return RestartsPerHour; }
    bool tcpReuseRequested() const { return tcp_reuse_env_var_set; }
    bool tcpReuseModified() const { return tcp_reuse_setting_modified; }
    void setRcScriptDeadline(int ms) { rc_script_deadline_ms = ms; }

    // ---- start-up options ----
    int NotFlag = 0;
    int TermLog = 0;
    int Master_Recycle = 0;
    int FullVersion = 0;  // 1 for -V, 2 for -E
    int drain_startd = 0;
    int Foreground = 0;   // -f, counted
    string CoreDirectory;  // -C

    // ---- configuration values (init_params) ----
    string MasterExec;
    string MasterLog;
    string QuivrBin;
    string QuivrResmgrBin;
    string LogDir;
    int RestartsPerHour = 0;
    int RestartInterval = 0;
    int Lines = 0;
    int PublishObituaries = 0;
    int Machine_Authenticate = 0;
    int reconfig_count = 0;
    // The next save-log notice mails (set by each reread, cleared by the
    // first notice); any transaction thread.
    std::atomic<int> showMessageSaveDir{1};

    // ---- daemon slots; daemon_list_lock ----
    SimpleVector<DaemonProcess*> daemon_processes;
    Semaphore daemon_list_lock;
    RestartTimer theRestartTimer;

    // ---- checkpoint and migration processes; user_process_list_lock ----
    UiList<MasterUserProcess> user_process_list;
    Semaphore user_process_list_lock;

    // The file system monitor of the configuration in force (fsmonitor/);
    // written by the thread that reads the configuration.
    FileSystemIntervalTimer* fs_timer = nullptr;
    void start_fs_monitor();

    // ---- manager roles ----
    int CM_state = 0;
    int RESD_state = 0;
    int RegMgr_state = 0;
    int CM_timeout = 0;
    int CM_heartbeat = 0;
    int RESD_timeout = 0;
    int RESD_heartbeat = 0;
    int RegMgr_timeout = 0;
    int RegMgr_heartbeat = 0;
    time_t time_of_CM_state = 0;
    time_t time_of_RESD_state = 0;
    time_t time_of_RegMgr_state = 0;
    CM_ENTRY* cmr_list = nullptr;
    CM_ENTRY* resdr_list = nullptr;
    CM_ENTRY* regmgrr_list = nullptr;
    int cmr_count = 0;
    int resdr_count = 0;
    int regmgrr_count = 0;
    int MyCMentry_index = 0;
    int ActiveCMentry_index = 0;
    int MyRESDentry_index = 0;
    int ActiveRESDentry_index = 0;
    int MyRegMgrentry_index = 0;
    int ActiveRegMgrentry_index = 0;
    int cmrInterval = 0;
    int resdrInterval = 0;
    int regmgrrInterval = 0;
    int CentralManager_runs_here = 0;
    int ResourceManager_runs_here = 0;
    int RegMgr_runs_here = 0;
    std::atomic<int> MachineType{0};
    string Last_known_CM;
    string Last_known_RESD;
    string Last_known_RegMgr;
    int oldest_RESD_version = -1;
    Semaphore oldest_RESD_version_lock;
    CMRTimer theCMRTimer;
    RESDRTimer theRESDRTimer;
    RegMgrRTimer theRegMgrRTimer;
    RASModuleTimer _ras_timer;

    // ---- job-queue daemon hosts; active_schedd_lock ----
    SimpleVector<QvMachine*> active_schedd_hosts;
    Semaphore active_schedd_lock;
    // Where the last rotation began; any thread, without the lock.
    std::atomic<int> active_schedd_cursor{-1};
    ScheddHostTimer theScheddHostTimer;

    // ---- configuration from a database; get_db_conf_mtx ----
    Mutex get_db_conf_mtx;
    Condition start_get_db_conf_cnd;
    Condition fin_get_db_conf_cnd;
    int db_conf_req_count = 0;
    // Passes begun and ended: a request waits for a pass begun after it.
    long db_conf_passes_begun = 0;
    long db_conf_passes_ended = 0;
    bool db_conf_thread_running = false;
    InetListenInfo configStreamListenInfo;

    // ---- start-up gate: each listener releases one read hold ----
    Semaphore* listening_count = nullptr;

    int StartupError = 0;

protected:
    // ---- shutdown; shutting_down_lock ----
    Semaphore shutting_down_lock;
    Shutdown_t shutting_down_state = SHUTDOWN_NOT_ACTIVE;
    int shutdown_rc = 0;
    // Read by the shutdown thread, which a fatal check may start while
    // init_params still runs at start-up.
    std::atomic<bool> tcp_reuse_env_var_set{false};
    std::atomic<bool> tcp_reuse_setting_modified{false};

    int dynamic_adapters = 0;
    // The start-up printer of the first configuration is made once.
    bool start_printer_made = false;
    // write_to_stderr makes its printers to the terminal; a test keeps its
    // own printer instead.
    bool own_terminal_printers = true;

private:
    // ---- relays (control/MasterRelays.cpp); daemon_list_lock held ----
    bool slotFilled(int slot);
    // A drain or resume: the start daemon (mask bit 4), the job-queue
    // daemon (bit 1); nothing under -n.
    void sendToDaemons(int code, int mask);
    void sendClassCommand(int code, int to, CtlParms* parms);
    // The central manager, job-queue, start, region and resource manager
    // slots.
    void sendToAllDaemons(int code);
    // An on/off switch to the start and job-queue daemons, and with
    // `managers` to the central and region managers.
    void sendSwitch(int code, int on, bool managers);

    // Starts the shutdown; `fatal` makes its status 1.
    void beginShutdown(bool fatal);
    // One init_params step's fatal messages are written; the master shuts
    // down with 1 while init_params goes on with its steps.
    void terminate();
    // Flips the TCP switch from `from` to `to`; true when it did.
    bool flipTcpSwitch(char from, char to);
    // The set-user-id caller must be the daemons' user or an administrator.
    void checkSetIdCaller();
    void checkEnvironment();
    void checkSecurity();
    void checkProgramsAndUsers();
    void readRestartLimit();
    void readFailoverTiming();
    void startRasLog();
    void reportDaemonsHere();
    // Waits for each stopped record's daemon to end and drops its slot's
    // reference.
    void waitAndRelease(UiList<DaemonProcess>& stopped);
    // A printer of the checks (null when a test keeps its own), one
    // reference taken; made the default by useTerminalPrinter.
    Printer* terminalPrinter(bool to_stdout);
    void useTerminalPrinter(Printer* printer);
    void releasePrinters(Printer* err, Printer* out);

    int rc_script_deadline_ms = RC_SCRIPT_DEADLINE_MS;
};

#endif
