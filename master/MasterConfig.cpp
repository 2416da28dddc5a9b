// The master's configuration: config, init_environ and init_params (run at
// start-up and on every reread, under the configuration write lock then),
// and the log of init_printer. A check that fails writes its messages and
// starts the shutdown with status 1 (terminate); the following checks still
// run, so that every fault of one configuration is reported at once.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "Master.h"
#include "RcScript.h"
#include "SendCMDaemonsRunsHereOutboundTransaction.h"
#include "SetIdStart.h"
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/DaemonNames.h"
#include "fwork/Machine.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"
#include "util/Printer.h"
#include "util/QvLockDumper.h"
#include "util/PrinterToStderr.h"
#include "util/ProcessCredentials.h"
#include "util/RASModule.h"
#include "util/UserLookup.h"
#include "util/ZUXErrorLog.h"

extern char** environ;

namespace {
const unsigned CONFIG_ERROR_CODE = 0x7E329831;
// With this cap the restart interval cannot fall below 3600000 / 120 = 30000 ms.
const int MAX_RESTARTS_PER_HOUR = 120;
const int DEFAULT_HEARTBEAT = 300;
const char* const DEFAULT_PATH = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";

void errorLog(const char* text) {
    ZUXErrorLog(CONFIG_ERROR_CODE, __FILE__, __LINE__, QV_MASTER_VERSION, text);
}

// An unset variable and one set to nothing both come back empty, so callers test only for empty.
string envText(const char* name) {
    const char* value = getenv(name);
    return value ? string(value) : string();
}
}  // namespace

// The caller check comes first because it can end the process, before the environment or any
// parameter is touched. The snapshot taken here serves only the message; the later steps each
// fetch their own.
void Master::config() {
    dprintfx(D_FULLDEBUG, "Entering Master::config\n");
    std::shared_ptr<const Configuration> read = configuration();
    if (read)
        dprintfx(D_ALWAYS, "%s: The configuration of %s is read.\n", myName(),
                 read->master().master_config_file.c_str());
    checkSetIdCaller();
    init_environ();
    init_params();
    dprintfx(D_FULLDEBUG, "Leaving Master::config\n");
}

// Applies only to a set-user-id start. Without a configuration, callerAllowed is asked with an
// empty daemon user and an empty administrator list. A refusal exits at once instead of calling
// terminate, so init_environ and init_params do not run for a refused caller.
void Master::checkSetIdCaller() {
    if (!SetIdStart::active()) return;
    std::shared_ptr<const Configuration> config = configuration();
    std::vector<string> admins = config ? config->list("QUIVR_ADMIN") : std::vector<string>();
    string daemon_user = config ? config->master().admin_user : string();
    if (SetIdStart::callerAllowed(daemon_user, admins)) return;
    dprintfx(D_ALWAYS | D_NOHEADER,
             "The %s binary must be owned by root and have its set-user-id bit set.\n", masterName);
    exit(1);
}

void Master::init_environ() {
    dprintfx(D_FULLDEBUG, "Entering Master::init_environ\n");
    // Only a missing PATH is replaced; an empty one counts as set. putenv stores the pointer
    // itself and makes no copy, so the string must outlive this call, as a literal does. A local
    // buffer here would leave environ dangling.
    if (getenv("PATH") == nullptr) putenv(const_cast<char*>(DEFAULT_PATH));
    dprintfx(D_FULLDEBUG, "New environment\n");
    for (char** entry = environ; entry && *entry; entry++) dprintfx(D_FULLDEBUG, "%s\n", *entry);
    dprintfx(D_FULLDEBUG, "Leaving Master::init_environ\n");
}

void Master::terminate() { fatalShutdown(); }

// FullVersion skips both checks. Both can fail in one run, and each then writes its own message.
void Master::checkEnvironment() {
    if (FullVersion) return;
    string malloc_type = envText("MALLOCTYPE");
    if (!malloc_type.empty()) {
        const char* allowed = getenv("QV_MALLOCTYPE");
        // MALLOCTYPE is tolerated only when QV_MALLOCTYPE holds exactly the same text, letter case
        // included. MALLOCTYPE=debug with QV_MALLOCTYPE=debug passes; with QV_MALLOCTYPE=Debug, or
        // without it, the start is refused.
        if (allowed == nullptr || strcmp(allowed, malloc_type.c_str()) != 0) {
            dprintfx(D_ALWAYS, "MALLOCTYPE = %s\n", malloc_type.c_str());
            dprintfx(D_ALWAYS,
                     "Quiverstack daemons cannot be run with environment variable MALLOCTYPE set. "
                     "Quiverstack has NOT been started.\n");
            terminate();
        }
    }
    string ldr = envText("LDR_CNTRL");
    if (!ldr.empty() && (strcasecmp(ldr.c_str(), "large_page_data=y") == 0 ||
                         strcasecmp(ldr.c_str(), "large_page_data=m") == 0)) {
        dprintfx(D_ALWAYS, "LDR_CNTRL = %s\n", ldr.c_str());
        dprintfx(D_ALWAYS,
                 "Quiverstack daemons cannot be run with large pages enabled.\n You must disable "
                 "large pages in your environment before starting Quiverstack.  Quiverstack has "
                 "NOT been started.\n");
        terminate();
    }
}

// Each mechanism is judged separately, so one configuration can be refused twice:
// SECURITY_METHOD=VORSK with DCE_ENABLED true reports DCE first, then VORSK. The method name is
// compared without regard to case.
void Master::checkSecurity() {
    std::shared_ptr<const Configuration> config = configuration();
    if (!config) return;
    string method = config->text("SECURITY_METHOD");
    const char* refused[] = {"DCE", "VORSK"};
    for (const char* mechanism : refused) {
        bool on = strcasecmp(method.c_str(), mechanism) == 0;
        if (strcmp(mechanism, "DCE") == 0 && config->boolean("DCE_ENABLED")) on = true;
        if (!on) continue;
        dprintfx(D_ALWAYS | D_CATALOG, 1, 78,
                 "%1$s: 2512-047 Version %2$s of Quiverstack for Linux does not support %3$s "
                 "security.\n",
                 dprintf_command(), QV_MASTER_VERSION, mechanism);
        dprintfx(D_ALWAYS, "Quiverstack will be terminated.\n");
        terminate();
    }
}

// Checks the daemon user, MASTER, MASTER_LOG, the machine list and the administrators, and stores
// MasterExec, MasterLog, Machine_Authenticate and QuivrBin on the way. Since a failed check does
// not return, those members may be left empty when the function ends, and later steps must cope
// with that.
void Master::checkProgramsAndUsers() {
    std::shared_ptr<const Configuration> config = configuration();
    string daemon_user = config ? config->master().admin_user : string("quivr");
    int uid = -1;
    int gid = -1;
    if (qv_getUserID(daemon_user.c_str(), uid, gid) == -1) {
        dprintfx(D_ALWAYS | D_CATALOG, 1, 153,
                 "%1$s: 2512-712 Quiverstack daemons cannot be run while QuivrUserid \"%2$s\" is "
                 "not in /etc/passwd file.\n",
                 dprintf_command(), daemon_user.c_str());
        dprintfx(D_ALWAYS, "Quiverstack will be terminated.\n");
        terminate();
    }

    MasterExec = configuredText("MASTER", "");
    if (MasterExec.empty()) {
        errorLog("MASTER not specified in config file. Exiting");
        dprintfx(D_ALWAYS, "MASTER not specified in config file.\n");
        dprintfx(D_ALWAYS, "Quiverstack will be terminated\n");
        terminate();
    } else {
        dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Master_executable = %s\n",
                 MasterExec.c_str());
        int rc = qv_accessx(MasterExec.c_str(), 1, 0);
        if (rc != 0) {
            // errno is saved before the formatting and logging calls, which may overwrite it ahead
            // of the message that prints it.
            int error = errno;
            string text;
            dprintfToBuf(text, D_ALWAYS, "MASTER=%s: cannot execute. Exiting", MasterExec.c_str());
            errorLog(text.c_str());
            dprintfx(D_ALWAYS, "MASTER=%s: cannot execute, accessx rc = %d, errno = %d\n",
                     MasterExec.c_str(), rc, error);
            dprintfx(D_ALWAYS, "Quiverstack will be terminated\n");
            terminate();
        }
    }

    MasterLog = configuredText("MASTER_LOG", "");
    if (MasterLog.empty()) {
        errorLog("MASTER_LOG not specified in config file. Exiting.");
        dprintfx(D_ALWAYS, "MASTER_LOG not specified in config file.\n");
        dprintfx(D_ALWAYS, "Quiverstack will be terminated\n");
        terminate();
    } else {
        dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Master_log = %s\n", MasterLog.c_str());
    }

    // The conditional takes the whole && expression as its test, so a missing configuration gives
    // 0 and the machine list is then not enforced.
    Machine_Authenticate = config && config->boolean("MACHINE_AUTHENTICATE") ? 1 : 0;
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Machine_Authenticate = %d\n",
             Machine_Authenticate);
    string me = myHostName();
    // Stays false when there is no cluster object. With Machine_Authenticate on, that is treated
    // like a host missing from the list.
    bool listed = false;
    if (QvConfig::this_cluster != nullptr) {
        for (const string& name : QvConfig::this_cluster->get_machine_list()) {
            if (Machine::nameCompare(name, me) == 0) {
                dprintfx(D_FULLDEBUG, "%s is on the cluster machine list\n", name.c_str());
                listed = true;
                break;
            }
        }
    }
    if (!listed && Machine_Authenticate) {
        errorLog("This machine is not in machine list. Exiting");
        dprintfx(D_ALWAYS, "Quiverstack cannot continue; this host not in machine list\n");
        terminate();
    }

    std::vector<string> admins = config ? config->list("QUIVR_ADMIN") : std::vector<string>();
    // An empty first entry counts as no administrator at all. An empty entry further on is no
    // error; it just ends the trace loop below.
    if (admins.empty() || admins.front().empty()) {
        errorLog("QUIVR_ADMIN not specified in config file. Exiting");
        dprintfx(D_ALWAYS, "QUIVR_ADMIN not specified in config file\n");
        dprintfx(D_ALWAYS, "Quiverstack will be terminated\n");
        terminate();
    } else {
        for (const string& admin : admins) {
            if (admin.empty()) break;
            dprintfx(D_FULLDEBUG, "%s is a Quiverstack administrator \n", admin.c_str());
        }
    }

    // Unlike MASTER and MASTER_LOG, a missing BIN draws only a warning and the master goes on.
    QuivrBin = configuredText("BIN", "");
    if (!QuivrBin.empty())
        dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - QuivrBin = %s\n", QuivrBin.c_str());
    else
        dprintfx(D_ALWAYS, "BIN not specified in config file; function may be lost.\n");
}

// Turns a number of restarts per hour into a timer interval in milliseconds. The default 12 gives
// 3600000 / 12 = 300000, five minutes; 500 is first cut to 120 and gives 30000.
void Master::readRestartLimit() {
    RestartsPerHour = configuredInt("RESTARTS_PER_HOUR", 12);
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - RestartsPerHour = %d\n", RestartsPerHour);
    if (RestartsPerHour > MAX_RESTARTS_PER_HOUR) {
        RestartsPerHour = MAX_RESTARTS_PER_HOUR;
        dprintfx(D_FULLDEBUG, "Reduced RESTARTS_PER_HOUR to %d\n", RestartsPerHour);
    } else if (RestartsPerHour < 0) {
        dprintfx(D_ALWAYS, "WARNING: Value specified for RESTARTS_PER_HOUR (%d) is negative; 0 will be used.\n",
                 RestartsPerHour);
        RestartsPerHour = 0;
    }
    // The limits above leave 0 to 120 here. Zero is taken out before the division, which would
    // otherwise divide by zero.
    RestartInterval = RestartsPerHour == 0 ? 32767 : 3600000 / RestartsPerHour;
    theRestartTimer.update_interval(RestartInterval);
}

// Sets heartbeat, timeout and timer interval for the three failover roles through one table of
// pointers to the members. cmr_init must have run before, as init_params arranges; the other two
// roles are initialized inside the loop. All three get the same configured pair of values, while
// the keywords in the table only serve the warnings.
void Master::readFailoverTiming() {
    struct Role {
        const char* trace;
        const char* heartbeat_keyword;
        const char* timeout_keyword;
        int* heartbeat;
        int* timeout;
        int* interval;
        int* runs_here;
        int alternate_bit;
        IntervalTimer* timer;
    };
    Role roles[] = {
        {"CM", "CENTRAL_MANAGER_HEARTBEAT_INTERVAL", "CENTRAL_MANAGER_TIMEOUT", &CM_heartbeat,
         &CM_timeout, &cmrInterval, &CentralManager_runs_here, ALTERNATE_CM, &theCMRTimer},
        {"RESD", "RESOURCE_MANAGER_HEARTBEAT_INTERVAL", "RESOURCE_MANAGER_TIMEOUT",
         &RESD_heartbeat, &RESD_timeout, &resdrInterval, &ResourceManager_runs_here, ALTERNATE_RESD,
         &theRESDRTimer},
        {"REGMGR", "FAILOVER_HEARTBEAT_INTERVAL", "FAILOVER_HEARTBEAT_RETRIES", &RegMgr_heartbeat,
         &RegMgr_timeout, &regmgrrInterval, &RegMgr_runs_here, ALTERNATE_REGMGR, &theRegMgrRTimer},
    };
    int configured_heartbeat = configuredInt("FAILOVER_HEARTBEAT_INTERVAL", DEFAULT_HEARTBEAT);
    int configured_timeout = configuredInt("FAILOVER_HEARTBEAT_RETRIES", 6);
    for (Role& role : roles) {
        // Initialization comes before this role's runs_here flag and its MachineType bit are read
        // further down, so the interval is chosen from what those members hold after it.
        if (role.heartbeat == &RESD_heartbeat) resdr_init();
        if (role.heartbeat == &RegMgr_heartbeat) regmgrr_init();
        *role.heartbeat = configured_heartbeat;
        dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - %s_heartbeat = %d\n", role.trace,
                 *role.heartbeat);
        // Corrected before the timeout is worked out, because the timeout is a multiple of this
        // value. A configured 0 becomes 300.
        if (*role.heartbeat <= 0) {
            dprintfx(D_ALWAYS, "WARNING: Value specified for %s\n", role.heartbeat_keyword);
            dprintfx(D_ALWAYS, "%8s (%d) is invalid. Default value (%d) will be used.\n\n", " ",
                     configured_heartbeat, DEFAULT_HEARTBEAT);
            *role.heartbeat = DEFAULT_HEARTBEAT;
        }
        *role.timeout = configured_timeout;
        dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - %s_timeout = %d\n", role.trace,
                 *role.timeout);
        // Up to here the timeout is a count of heartbeats; below it becomes a time in the
        // heartbeat's unit. Heartbeat 20 with 3 retries gives 60; retries of 0 fall back to 6 * 20
        // = 120.
        if (*role.timeout <= 0) {
            dprintfx(D_ALWAYS, "WARNING: Value specified for %s (%d) \n", role.timeout_keyword,
                     configured_timeout);
            dprintfx(D_ALWAYS, "%8s is invalid. Default value (%d) will be used.\n\n", " ",
                     6 * *role.heartbeat);
            *role.timeout = 6 * *role.heartbeat;
        } else {
            *role.timeout = configured_timeout * *role.heartbeat;
        }
        // A machine that runs the role ticks at the heartbeat, and an alternate waits the full
        // timeout: with 300 and 6 that is 300 against 1800. A machine that is neither keeps the
        // interval it had, and its timer is still updated with it.
        if (*role.runs_here) *role.interval = *role.heartbeat;
        else if (MachineType.load() & role.alternate_bit) *role.interval = *role.timeout;
        role.timer->update_interval(*role.interval * 1000);
    }
}

// Does nothing while all three role states are 0.
void Master::startRasLog() {
    if (CM_state == 0 && RESD_state == 0 && RegMgr_state == 0) return;
    _ras_timer.update_interval(10000);
    std::shared_ptr<const Configuration> config = configuration();
    string dir = config ? config->text("RAS_LOG_DIRECTORY") : string();
    // LOG_DIRECTORY stands in when RAS_LOG_DIRECTORY is missing or empty.
    if (dir.empty() && config) dir = config->text("LOG_DIRECTORY");
    string path = dir + "/MASTER.RAS";
    RASModule* module = new RASModule(path.c_str(), 10, 1000, "/usr/bin/qvrasmrg", "python", "w");
    RASModule::setDefRASModule(module);
    module->setEnable(true);
}

// Tells the central manager when this machine runs neither Startd nor Schedd. If either is on it
// returns early, so the transaction carries 0 and 0 whenever it is queued. The config pointer must
// stay in scope, since the stanza belongs to that configuration.
void Master::reportDaemonsHere() {
    std::shared_ptr<const Configuration> config = configuration();
    if (!config) return;
    const Stanza* machine = config->stanza(myHostName().c_str(), StanzaMachine);
    // The default machine stanza is consulted only when the host has none of its own; the two are
    // not merged here.
    if (machine == nullptr) machine = config->stanzas().defaultStanza(StanzaMachine);
    if (machine == nullptr) return;
    int startd_runs = machine->settings().boolean("STARTD_RUNS_HERE") ? 1 : 0;
    int schedd_runs = machine->settings().boolean("SCHEDD_RUNS_HERE") ? 1 : 0;
    if (startd_runs || schedd_runs) return;
    dprintfx(D_FULLDEBUG, "Startd and Schedd are both configured to FALSE, updating Central Manager. \n");
    queueNegotiator(new SendCMDaemonsRunsHereOutboundTransaction(startd_runs, schedd_runs));
}

// Runs at start-up and on each reread, so every step has to bear repetition. Order matters:
// MachineType is cleared before the roles are initialized, and the failover timing is read after
// cmr_init.
void Master::init_params() {
    checkEnvironment();
    string reuse = envText("QV_ENABLE_TCP_REUSE");
    // Set but not cleared here: once a start has turned reuse on, a reread leaves it on.
    if (strcasecmp(reuse.c_str(), "yes") == 0) tcp_reuse_env_var_set = true;

    // Only a first start makes this printer, not a reread or a recycled master. The flag also lets
    // a derived class keep its own default printer by setting it beforehand.
    if (reconfig_count == 0 && Master_Recycle == 0 && !start_printer_made) {
        start_printer_made = true;
        Printer* printer = new Printer(new PrinterToStderr("stderr"), D_SEVERE);
        printer->catalog("quivr.cat", myName(), 0);
        Printer::setDefPrinter(printer);
    }

    QvNetProcess::init_params();
    // The lock dump's file, while the configured flags record locks (the
    // log opens with them only after this).
    {
        // Starts from D_ALWAYS, then the configured names are parsed into it. Unrecognized names
        // land in a local string and are not reported at this point.
        DebugFlags flags = D_ALWAYS;
        string unknown;
        parseDebugFlags(get_debugflags().c_str(), &flags, &unknown);
        QvLockDumper::configure((flags & D_LOCKLOG) != 0, configuredText("LOG_DIRECTORY", ""), "MASTER.Locks");
    }
    init_regional_manager_queues();
    init_regional_manager();
    QvConfig::print_MASTER_btree_info();

    checkSecurity();
    checkProgramsAndUsers();

    // Cleared so that role bits from an earlier configuration do not survive a reread;
    // readFailoverTiming tests the ALTERNATE_ bits afterwards.
    MachineType.store(0);
    cmr_init();

    {
        std::shared_ptr<const Configuration> config = configuration();
        // Without a configuration this comes out as 1, the reverse of Machine_Authenticate, which
        // falls back to 0.
        PublishObituaries = !config || config->boolean("PUBLISH_OBITUARIES") ? 1 : 0;
    }
    Lines = configuredInt("OBITUARY_LOG_LENGTH", 25);
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - PublishObituaries = %d\n", PublishObituaries);
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Lines = %d\n", Lines);

    readRestartLimit();

    int job_limit = configuredInt("JOB_LIMIT_POLICY", 120);
    // A value of zero or less draws a warning here but does not start the shutdown; the same holds
    // for JOB_ACCT_Q_POLICY below.
    if (job_limit <= 0) {
        dprintfx(D_ALWAYS, "WARNING: Value specified for JOB_LIMIT_POLICY (%d) is invalid\n", job_limit);
        dprintfx(D_ALWAYS, "%8s Default value (POLLING_FREQUENCY*POLLS_PER_UPDATE)\n", " ");
        dprintfx(D_ALWAYS, "%8s will be used\n\n", " ");
    }
    int acct_policy = configuredInt("JOB_ACCT_Q_POLICY", 300);
    if (acct_policy <= 0) {
        dprintfx(D_ALWAYS, "WARNING: Value specified for JOB_ACCT_Q_POLICY (%d) is invalid\n", acct_policy);
        dprintfx(D_ALWAYS, "%8s Default value (%d) will be used\n\n", " ", 300);
    }

    readFailoverTiming();
    startRasLog();

    start_fs_monitor();
    run_quivrrc();

    reportDaemonsHere();

    std::shared_ptr<const Configuration> config = configuration();
    if (config && (config->master()._flags & MasterConfigData::SOURCE_IS_DB)) {
        // Needed only when the configuration comes from a database. Failure exits at once, without
        // the shutdown that terminate starts.
        if (!QvConfig::initDBConnectionPool(config->master().odbc_stanza.c_str(), 1, 5)) exit(1);
    }
    dprintfx(D_FULLDEBUG, "Leaving Master::init_params\n");
}

// Runs .qvrc from the daemon user's home directory, under a time limit. An unknown user makes it
// return quietly, as checkProgramsAndUsers has already reported that.
void Master::run_quivrrc() {
    std::shared_ptr<const Configuration> config = configuration();
    string user = config ? config->master().admin_user : string("quivr");
    struct passwd entry;
    char* buffer = nullptr;
    if (getpwnam_qv(user.c_str(), &entry, &buffer, 1024) != 0) {
        free(buffer);
        return;
    }
    // The home directory and the uid are copied out before the buffer is freed, because the
    // strings of entry may lie inside it.
    string path = string(entry.pw_dir) + "/.qvrc";
    uid_t owner = entry.pw_uid;
    free(buffer);
    RcScript::run(path.c_str(), owner, rc_script_deadline_ms);
}

// The argument is ignored; the base class is given 4. With TermLog set, the output stays on
// standard error and no log is opened.
void Master::init_printer(int) {
    write_to_stderr();
    if (TermLog) return;
    QvNetProcess::init_printer(4);
    // Done only while the count is exactly 1, so a later reread leaves descriptor 2 alone.
    if (QvConfig::global_config_count.load() == 1) {
        close(2);
        // Descriptor 2 is meant for the children too: no close-on-exec.
        int fd = open("/dev/null", O_RDWR);
        // open returns the lowest free descriptor. With 0 and 1 open that is 2 itself, and nothing
        // is left to do; closing it would undo the redirection. If 0 was closed, open gives 0,
        // which is copied to 2 and then closed.
        if (fd >= 0 && fd != 2) {
            dup2(fd, 2);
            close(fd);
        }
    }
}
