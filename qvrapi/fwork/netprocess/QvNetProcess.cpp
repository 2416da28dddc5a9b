/*
 * Keeps the process-wide state of a daemon or tool: the configuration in force, the security and
 * host data taken from it, and the outbound queues to the manager daemons. initialize() loads the
 * configuration and installs what depends on it; init_params() builds the queues, and on later
 * calls rereads the configuration first. Readers take a shared snapshot through configuration(),
 * while config_mtx guards the pointer swap. Manager names and machines sit behind cm_mtx and reach
 * the queues through the Change methods. The signal handlers at the end lead either to reconfig()
 * or to exit().
 */
#include "fwork/QvNetProcess.h"

#include <signal.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "config/AdminIdentity.h"
#include "config/Configuration.h"
#include "config/HostIdentity.h"
#include "config/InstallationEnvironment.h"
#include "config/MClusterLists.h"
#include "config/MailConfiguration.h"
#include "config/MasterProcess.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "config/ShmConfigurationReader.h"
#include "fwork/AllCommands.h"
#include "fwork/CMStreamQueue.h"
#include "fwork/DaemonNames.h"
#include "fwork/HostMap.h"
#include "fwork/InboundLimits.h"
#include "fwork/ListenInfo.h"
#include "fwork/Machine.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SecurityMachinePolicy.h"
#include "fwork/SecurityUsers.h"
#include "thread/SemaphoreConfig.h"
#include "thread/SignalThread.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/Printer.h"

QvNetProcess* QvNetProcess::theQvNetProcess = nullptr;

QvNetProcess::QvNetProcess(int flag) : daemon_flag(flag) {
    theQvNetProcess = this;
    TransactionProcess::install(this);
}

// The queues are created on demand, so each may still be null here. They are given up through
// deleteQueue(), not with delete.
QvNetProcess::~QvNetProcess() {
    TransactionProcess::install(nullptr);
    if (negotiator_queue) negotiator_queue->deleteQueue();
    if (collector_queue) collector_queue->deleteQueue();
    if (resmgr_queue) resmgr_queue->deleteQueue();
    if (regmgr_queue) regmgr_queue->deleteQueue();
    if (local_startd_queue) local_startd_queue->deleteQueue();
    // A process object built after this one has already replaced the pointer, and its registration
    // must survive.
    if (theQvNetProcess == this) theQvNetProcess = nullptr;
}

// Returns 0 on success, the base class's code if that step fails, or 1 when no configuration can
// be read.
int QvNetProcess::initialize(int argc, char** argv) {
    int rc = NetProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    // With built-in defaults nothing is read and configuration() may stay null, which is why later
    // code tests the pointer before use.
    if (!built_in_defaults && readConfiguration() != 0) {
        dprintfx(D_ALWAYS, "%s: Cannot start without a configuration.\n", myName());
        return 1;
    }
    std::shared_ptr<const Configuration> config = configuration();
    if (config) applySettings(*config);
    installHostMap();
    string me = myHostName();
    Machine* self = Machine::get_machine(me.c_str());
    if (self == nullptr)
        dprintfx(D_ALWAYS, "%s: \"%s\" is not a valid host name for this process.\n", myName(),
                 me.c_str());
    // An unknown host name is logged but does not stop the start, so the local machine may be set
    // to null here.
    NetProcess::setLocalMachine(self);
    do_sec_setup();
    // The orphan check watches only a parent that is the installation's
    // master: a daemon a test or an administrator started is left alone.
    string master = configuredText("MASTER", "");
    pid_t parent = getppid();
    if (!master.empty() && isMasterProcess(parent, master.c_str())) master_parent = parent;
    return 0;
}

// Hands out a counted copy made under the lock. A caller's copy keeps its Configuration alive even
// if a reread replaces the current one meanwhile, so take one snapshot and use it throughout an
// operation. Null until a configuration has been read.
std::shared_ptr<const Configuration> QvNetProcess::configuration() const {
    MutexLock hold(config_mtx);
    return current;
}

// Returns 0 with the new configuration in force, or -1 with the current one untouched, because
// nothing is replaced until the read has succeeded.
int QvNetProcess::readConfiguration() {
    InstallationEnvironment environment;
    string errors;
    // Publishing is forced only before the first init_params(); once params_read is set, a reread
    // goes straight to the published configuration.
    if (QvConfig::configurator_force_parse && !params_read) {
        // A publication that fails (an ordinary user may not publish)
        // leaves the segment as it was, which is then read.
        string why;
        if (ShmConfigurationReader::publish(why) != 0)
            dprintfx(D_ALWAYS, "%s: The configuration could not be published first:\n%s", myName(), why.c_str());
    }
    // The published configuration; without a current one the configurator
    // runs once (its faults, each with its file and line, come back here).
    std::unique_ptr<Configuration> read = ShmConfigurationReader::read(environment, errors, true);
    if (!read) {
        dprintfx(D_ALWAYS, "%s: The configuration of %s could not be read:\n%s", myName(),
                 environment.masterConfigPath().c_str(), errors.c_str());
        return -1;
    }
    std::shared_ptr<const Configuration> made(std::move(read));
    // The stanza objects follow the configuration in force; callers hold
    // the configuration lock (for write on a reconfiguration).
    QvConfig::load(*made);
    // The mutex covers only the pointer swap, so callers of configuration() do not wait while the
    // files are read and the stanzas loaded.
    MutexLock hold(config_mtx);
    current = made;
    return 0;
}

void QvNetProcess::installHostMap() {
    std::shared_ptr<const Configuration> config = configuration();
    string map = hostMapFile();
    // The configuration's map was checked when it was read, and the text
    // checked is the text put in force; another file (a setter's, an
    // override's) is loaded as it is now.
    if (config && map == config->hostMapFile()) {
        HostIdentity(*config).installHostMap();
        return;
    }
    // With no path at all, the host map is left as it stands.
    if (!map.empty()) HostMap::theHostMap().load(map.c_str());
}

// A path set on this object wins over the configured one; the result is empty when neither exists.
string QvNetProcess::hostMapFile() {
    if (!host_map_file.empty()) return host_map_file;
    std::shared_ptr<const Configuration> config = configuration();
    return config ? config->hostMapFile() : string();
}

string QvNetProcess::myHostName() {
    if (!host_name.empty()) return host_name;
    std::shared_ptr<const Configuration> config = configuration();
    // Without a configuration, default master data is passed, so a local name can still be worked
    // out during an early or default start.
    return HostIdentity::localHostName(config ? config->master() : MasterConfigData());
}

// The first call skips the reread, since initialize() has already loaded the configuration, and
// only sets up flags and queues. Each later call is a reconfiguration.
void QvNetProcess::init_params() {
    if (params_read) {
        // A reconfiguration: the whole new configuration or none of it. The
        // machines it adds or moves are known by their new addresses, and
        // its machine list and users decide from the next connection on.
        if (!built_in_defaults) {
            // After a failed read the steps below still run, but against the old configuration,
            // which is still the current one.
            if (readConfiguration() == 0) {
                std::shared_ptr<const Configuration> config = configuration();
                applySettings(*config);
                installHostMap();
                do_sec_setup();
                dprintfx(D_ALWAYS, "%s: Configuration read %d is in force.\n", myName(),
                         config->configCount());
            } else {
                dprintfx(D_ALWAYS, "%s: The configuration in force is kept.\n", myName());
            }
        } else {
            installHostMap();
        }
    }
    // Besides marking later calls as reconfigurations, this ends the forced publication in
    // readConfiguration().
    params_read = true;
    readAcctFlags();
    init_queues();
}

// Turns the ACCT words into a bit mask, ignoring case and skipping unknown words: "a_on A_RES"
// gives A_ON | A_RES. No configuration gives 0.
void QvNetProcess::readAcctFlags() {
    int flags = 0;
    std::shared_ptr<const Configuration> config = configuration();
    if (config) {
        for (const string& word : config->list("ACCT")) {
            if (strcasecmp(word.c_str(), "A_ON") == 0) flags |= A_ON;
            else if (strcasecmp(word.c_str(), "A_DETAIL") == 0) flags |= A_DETAIL;
            else if (strcasecmp(word.c_str(), "A_RES") == 0) flags |= A_RES;
        }
    }
    // The mask is built in a local and stored once, so another thread sees the old set or the new
    // one, not a half-built mix.
    acct_t.store(flags);
}

// Changes the A_ON bit alone and atomically, leaving A_DETAIL and A_RES as they are. The change
// lasts until the next init_params(), which stores the whole mask again from ACCT.
void QvNetProcess::acctOn(bool on) {
    if (on) acct_t.fetch_or(A_ON);
    else acct_t.fetch_and(~A_ON);
}

// Only the head of the list counts: for "hostA hostB" the answer is hostA. Empty when the list or
// the configuration is missing.
string QvNetProcess::firstListed(const char* keyword) const {
    std::shared_ptr<const Configuration> config = configuration();
    if (!config) return string();
    std::vector<string> names = config->list(keyword);
    return names.empty() ? string() : names.front();
}

// Order of preference: the host set on this object, then the one last given to cmChange(), then
// the first in CENTRAL_MANAGER_LIST.
string QvNetProcess::centralManagerHost() {
    if (!central_manager_host.empty()) return central_manager_host;
    {
        // The inner block releases cm_mtx before firstListed() takes config_mtx, so the two are
        // not nested.
        MutexLock hold(cm_mtx);
        if (!notified_cm.empty()) return notified_cm;
    }
    return firstListed("CENTRAL_MANAGER_LIST");
}

string QvNetProcess::resourceManagerHost() {
    if (!resource_manager_host.empty()) return resource_manager_host;
    {
        MutexLock hold(cm_mtx);
        if (!notified_resd.empty()) return notified_resd;
    }
    return firstListed("RESOURCE_MGR_LIST");
}

void QvNetProcess::applySettings(const Configuration& config) {
    // The administrator the daemons' children and identity switches run as.
    string why;
    // A refused administrator is logged only; the mail settings and inbound limits below are still
    // applied.
    if (AdminIdentity::set(config.master(), why) != 0)
        dprintfx(D_ALWAYS, "%s: %s.\n", myName(), why.c_str());
    applyMailConfiguration(config);
    InboundLimits::install(InboundLimits::fromConfiguration(config));
}

// With no local cluster configured, an empty map is installed rather than the step being skipped.
void QvNetProcess::installClusterHosts() {
    std::map<std::string, std::string> hosts;
    if (QvMCluster* local = configuredMCluster()) {
        hosts = local->remoteClusterHosts();
        // configuredMCluster() returns a counted reference that must be given back. The hosts were
        // copied into the local map first, so they outlast the release.
        local->rel_ref(__PRETTY_FUNCTION__);
    }
    SecurityMachinePolicy::installClusterHosts(hosts);
}

// Installs machine, cluster, user and credential policy. It runs at start and again after a
// successful reread, so it must follow readConfiguration(). Without a configuration it changes
// nothing and returns 0; otherwise the result is that of the credentials step.
int QvNetProcess::do_sec_setup() {
    std::shared_ptr<const Configuration> config = configuration();
    if (!config) return 0;
    SecurityMachinePolicy::install(HostIdentity(*config));
    installClusterHosts();
    SecurityUsers::install(*config);
    return SecurityCredentials::configure(*config);
}

void QvNetProcess::reconfig() {
    const char* label = "virtual void QvNetProcess::reconfig()";
    // The write lock spans the whole of init_params() because QvConfig::load() changes the stanza
    // objects that holders of the read lock may be using.
    SemaphoreConfig::lockConfigWrite(label);
    init_params();
    SemaphoreConfig::unlockConfig(label);
}

// The fallback is for an absent keyword only. One that is present but empty is still answered from
// the configuration, so callers that treat empty as unset must test for it themselves.
string QvNetProcess::configuredText(const char* keyword, const char* fallback) const {
    std::shared_ptr<const Configuration> config = configuration();
    if (!config || config->settings().find(keyword) == nullptr) return string(fallback);
    return config->text(keyword);
}

int QvNetProcess::configuredInt(const char* keyword, int fallback) const {
    std::shared_ptr<const Configuration> config = configuration();
    if (!config) return fallback;
    const ConfigValue* value = config->settings().find(keyword);
    int number = fallback;
    // A typed setting was checked when read; an untyped one may not be a
    // number, and then the default stands rather than 0.
    if (value == nullptr || !SettingsTable::parseInt(value->value.c_str(), &number))
        return fallback;
    return number;
}

// Builds a per-daemon keyword around the log tag: with tag STARTD, "MAX_" and "_LOG" give
// MAX_STARTD_LOG. Without a tag the result is empty, which callers take to mean that no such
// keyword exists.
string QvNetProcess::daemonKeyword(const char* prefix, const char* suffix) {
    const char* daemon = logTag();
    if (daemon == nullptr || *daemon == '\0') return string();
    string keyword(prefix);
    keyword += daemon;
    keyword += suffix;
    return keyword;
}

// The base class fills in its own name first, and that name then serves as the fallback when the
// daemon's _LOG keyword is absent.
void QvNetProcess::form_logfilename(string& name) {
    NetProcess::form_logfilename(name);
    string keyword = daemonKeyword("", "_LOG");
    if (!keyword.empty()) name = configuredText(keyword.c_str(), name.c_str());
}

string QvNetProcess::get_debugflags() {
    string flags = NetProcess::get_debugflags();
    string keyword = daemonKeyword("", "_DEBUG");
    if (keyword.empty()) return flags;
    // Unlike the log file name, an empty value here counts as unset and keeps the base flags.
    string configured = configuredText(keyword.c_str(), "");
    return configured.empty() ? flags : configured;
}

int QvNetProcess::get_max_log_size() {
    string keyword = daemonKeyword("MAX_", "_LOG");
    int base = NetProcess::get_max_log_size();
    return keyword.empty() ? base : configuredInt(keyword.c_str(), base);
}

int QvNetProcess::get_max_logbuffer_size() {
    string keyword = daemonKeyword("", "_LOG_BUFFER_SIZE");
    int base = NetProcess::get_max_logbuffer_size();
    return keyword.empty() ? base : configuredInt(keyword.c_str(), base);
}

int QvNetProcess::get_trunc_on_open() {
    string keyword = daemonKeyword("TRUNC_", "_LOG_ON_OPEN");
    int base = NetProcess::get_trunc_on_open();
    if (keyword.empty()) return base;
    string text = configuredText(keyword.c_str(), "");
    bool on = false;
    // A missing value, or one that does not parse as a boolean, keeps the base class's choice
    // instead of turning truncation off.
    if (text.empty() || !SettingsTable::parseBool(text.c_str(), &on)) return base;
    return on ? 1 : 0;
}

void QvNetProcess::init_spool() {
    string dir = spoolDirectory();
    if (dir.empty()) return;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return;
    // Another process may create the directory between the stat and this call, so EEXIST is not an
    // error. Mode 0700 keeps it to the owner. mkdir makes only the last path component, so the
    // parent must exist; a failure is logged and the start goes on.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        dprintfx(D_ALWAYS, "%s: Cannot make the spool directory %s: %s.\n", myName(), dir.c_str(),
                 strerror(errno));
}

void QvNetProcess::init_queues() {
    MachineQueue::setRetryDelays(queueRetryDelay(), queueRetryMaxDelay());
    // The three queues are created together, so testing one pointer answers for all of them. Later
    // calls keep the same queue objects and only refresh their ports.
    if (negotiator_queue == nullptr) {
        negotiator_queue = new CMStreamQueue("negotiator", negotiatorPort());
        collector_queue = new CMStreamQueue("collector", collectorPort());
        resmgr_queue = new MachineStreamQueue("resource_manager", resourceManagerPort());
        negotiator_queue->initQueue();
        collector_queue->initQueue();
        resmgr_queue->initQueue();
    } else {
        negotiator_queue->setParameters("negotiator", negotiatorPort(), AfInet, SockStream);
        collector_queue->setParameters("collector", collectorPort(), AfInet, SockStream);
        resmgr_queue->setParameters("resource_manager", resourceManagerPort(), AfInet,
                                    SockStream);
    }
    string cm = centralManagerHost();
    // A manager is filled in only while none is resolved, so a reread does not move the queues off
    // the one in use. If the name could not be resolved, the next call tries again.
    if (!cm.empty() && centralManager() == nullptr) cmChange(cm);
    string rm = resourceManagerHost();
    if (!rm.empty() && resourceManager() == nullptr) resdChange(rm);
}

// The negotiator and collector share the central manager's host, so both queues are moved
// together. The queues are told after cm_mtx is released, so setMachine() does not run under it.
// Null means no manager is known.
void QvNetProcess::reset_cm_queues(Machine* newcm) {
    {
        MutexLock hold(cm_mtx);
        central_manager = newcm;
    }
    if (negotiator_queue) negotiator_queue->setMachine(newcm);
    if (collector_queue) collector_queue->setMachine(newcm);
}

void QvNetProcess::drainNegotiator() {
    if (negotiator_queue) negotiator_queue->drain();
}

// An empty name clears the central manager. The name is kept even if no machine is found for it,
// so centralManagerHost() can return a host while centralManager() is still null.
void QvNetProcess::cmChange(const string& name) {
    Machine* machine = name.empty() ? nullptr : Machine::get_machine(name.c_str());
    {
        MutexLock hold(cm_mtx);
        notified_cm = name;
    }
    reset_cm_queues(machine);
}

void QvNetProcess::resdChange(const string& name) {
    Machine* machine = name.empty() ? nullptr : Machine::get_machine(name.c_str());
    {
        // Name and machine change under one hold of the lock, so they cannot be seen out of step
        // with each other.
        MutexLock hold(cm_mtx);
        notified_resd = name;
        resource_manager = machine;
    }
    if (resmgr_queue) resmgr_queue->setMachine(machine);
}

string QvNetProcess::centralManagerName() {
    MutexLock hold(cm_mtx);
    // The name is copied out while the lock is held, so the caller needs no lock to use it.
    return central_manager ? central_manager->getName() : string();
}

Machine* QvNetProcess::centralManager() {
    MutexLock hold(cm_mtx);
    return central_manager;
}

Machine* QvNetProcess::resourceManager() {
    MutexLock hold(cm_mtx);
    return resource_manager;
}

// Common path of the manager queues. It takes over the transaction whether or not it can be
// queued, so callers must not release it themselves. Returns 0 for a null transaction or an
// unknown manager, otherwise the result of enQueue().
int QvNetProcess::queueTo(MachineQueue* queue, OutboundTransAction* t, const char* which) {
    if (t == nullptr) return 0;
    Machine* target = queue ? queue->getMachine() : nullptr;
    if (target == nullptr) {
        // No such manager known: the transaction is not queued, and since
        // the queue operation owns what it is given, it is released here.
        dprintfx(D_FULLDEBUG, "%s: No %s is known; transaction %s not queued.\n", myName(), which,
                 transaction_name(t->getCommand()));
        // Taking a reference and dropping it frees a transaction nobody holds (count 0 to 1 to 0),
        // while one still held elsewhere survives (1 to 2 to 1).
        t->get_ref(which);
        t->rel_ref(which);
        return 0;
    }
    return queue->enQueue(t, target);
}

int QvNetProcess::queueNegotiator(OutboundTransAction* t) {
    return queueTo(negotiator_queue, t, "central manager");
}

int QvNetProcess::queueCollector(OutboundTransAction* t) {
    return queueTo(collector_queue, t, "central manager collector");
}

int QvNetProcess::queueResourceManager(OutboundTransAction* t) {
    return queueTo(resmgr_queue, t, "resource manager");
}

// The queue is null until init_regional_manager_queues() has run; queueTo() accepts that and
// releases the transaction.
int QvNetProcess::queueRegionalManager(OutboundTransAction* t) {
    return queueTo(regmgr_queue, t, "region manager");
}

void QvNetProcess::init_regional_manager_queues() {
    if (regmgr_queue == nullptr) {
        regmgr_queue = new MachineStreamQueue("region_manager", regionManagerPort());
        regmgr_queue->initQueue();
    } else {
        regmgr_queue->setParameters("region_manager", regionManagerPort(), AfInet, SockStream);
    }
}

// Call after init_regional_manager_queues(). regmgrChange() passes the machine on only to an
// existing queue, and once a regional manager is set this method does nothing, so a queue made
// later would be left without its machine.
void QvNetProcess::init_regional_manager() {
    string host = regionManagerHost();
    if (!host.empty() && regionalManager() == nullptr) regmgrChange(host);
}

void QvNetProcess::regmgrChange(const string& name) {
    Machine* machine = name.empty() ? nullptr : Machine::get_machine(name.c_str());
    {
        MutexLock hold(cm_mtx);
        notified_regmgr = name;
        regional_manager = machine;
    }
    if (regmgr_queue) regmgr_queue->setMachine(machine);
}

Machine* QvNetProcess::regionalManager() {
    MutexLock hold(cm_mtx);
    return regional_manager;
}

// Uses the name last given to regmgrChange() if there is one. Otherwise it follows the
// configuration: with REGION east in this host's machine stanza and "m1 m2" as REGION_MGR_LIST in
// stanza east, the result is m1. A gap anywhere along the way gives an empty string.
string QvNetProcess::regionManagerHost() {
    {
        MutexLock hold(cm_mtx);
        if (!notified_regmgr.empty()) return notified_regmgr;
    }
    std::shared_ptr<const Configuration> config = configuration();
    if (!config) return string();
    const Stanza* machine = config->stanza(myHostName().c_str(), StanzaMachine);
    if (machine == nullptr) return string();
    string region = machine->text("REGION");
    if (region.empty()) return string();
    const Stanza* stanza = config->stanza(region.c_str(), StanzaRegion);
    if (stanza == nullptr) return string();
    std::vector<string> managers = stanza->settings().list("REGION_MGR_LIST");
    return managers.empty() ? string() : managers.front();
}
int QvNetProcess::queueLocalStartd(OutboundTransAction* t) {
    if (t == nullptr) return 0;
    // Built on first use, either on the startd's stream port or on a Unix socket path formed from
    // the communication directory, a slash and the socket's file name.
    if (local_startd_queue == nullptr) {
        if (local_startd_by_port) {
            local_startd_queue = new MachineStreamQueue("startd", startdStreamPort());
        } else {
            string path = commDirectory();
            path += "/";
            path += StartdUnixStreamFileName;
            local_startd_queue = new MachineStreamQueue(path.c_str());
        }
        local_startd_queue->setMachine(localMachine());
        local_startd_queue->initQueue();
    }
    return local_startd_queue->enQueue(t, localMachine());
}

// Switches for good from the Unix socket to the port. Dropping the existing queue makes the next
// queueLocalStartd() build one of the other kind; a repeated call returns at once and leaves the
// port queue alone.
void QvNetProcess::disableLocalStartdQueue() {
    if (local_startd_by_port) return;
    local_startd_by_port = true;
    if (local_startd_queue != nullptr) {
        local_startd_queue->deleteQueue();
        local_startd_queue = nullptr;
    }
}

// Does no work and reports 0 to every caller.
int afs_SetPag() { return 0; }

const string& QvNetProcess::commDirectory() {
    // Looked up once and then kept: a non-empty directory is not replaced here when the
    // configuration changes.
    if (comm_directory.empty()) comm_directory = configuredCommDirectory();
    return comm_directory;
}

// Only raises the flag and logs; the waiting and the actual end of the process are in exit().
void QvNetProcess::shutdown() {
    shutting_down.store(1);
    dprintfx(D_FULLDEBUG, "%s: The framework is shutting down.\n", myName());
}

// Ends the process and does not return. New listeners are refused before the existing ones are
// woken, so none can appear during the wait, and the wake-up comes before the wait so that blocked
// listeners can notice the shutdown.
void QvNetProcess::exit(int rc) {
    const char* label = "virtual void QvNetProcess::exit(int)";
    int expected = 0;
    if (!exiting.compare_exchange_strong(expected, 1)) {
        // A second request while the first one runs: end at once.
        fflush(nullptr);
        // The later caller's own rc is dropped in favour of the recorded code.
        _exit(exit_code.load());
    }
    exit_code.store(rc);
    ListenInfo::refuseNewListeners();
    shutdown();
    wakeUpListenSockets();
    // The listeners' connections may wait for a shared hold: give ours up
    // while they end.
    SemaphoreConfig::unlockConfig(label);
    waitForListenSockets();
    dprintfx(D_ALWAYS, "%s: Exiting with status %d.\n", myName(), rc);
    Printer* printer = Printer::getDefPrinter();
    if (printer) {
        // A failing exit writes the printer's held logs to file first; this must come before
        // printing is disabled and the reference dropped.
        if (rc != 0) printer->dumpLogsToFile();
        printer->disablePrint();
        printer->rel_ref();
    }
    fflush(nullptr);
    // _exit() runs no atexit handlers or static destructors and does not flush stdio, hence the
    // explicit fflush() just before.
    _exit(rc);
}

void QvNetProcess::handleSighup() {
    dprintfx(D_JOB, "SIGHUP occurred. Rereading configuration files.\n");
    reconfig();
}

void QvNetProcess::handleSigterm() {
    dprintfx(D_JOB, "SIGTERM occurred, exiting.\n");
    // Ending on a signal counts as a normal end: status 0, so exit() does not dump the logs.
    exit(0);
}

void QvNetProcess::handleSigquit() {
    dprintfx(D_JOB, "SIGQUIT occurred, exiting.\n");
    exit(0);
}

void QvNetProcess::handleSigint() {
    dprintfx(D_JOB, "SIGINT occurred, exiting.\n");
    exit(0);
}

int QvNetProcess::registerSignal(int sig) { return SignalThread::registerSignal(sig); }

void QvNetProcess::set_sigs() {
    registerSignal(SIGHUP);
    registerSignal(SIGINT);
    registerSignal(SIGQUIT);
    registerSignal(SIGTERM);
    // With SIGPIPE ignored, writing to a connection the peer has closed fails with EPIPE instead
    // of killing the process.
    Thread::ignore_signal(SIGPIPE);
}

