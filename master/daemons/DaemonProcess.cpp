// The record of one supervised daemon and its watcher thread.
#include "DaemonProcess.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "Master.h"
#include "config/Configuration.h"
#include "fwork/DaemonNames.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/ProcessCredentials.h"
#include "util/ZUXErrorLog.h"

#ifndef QV_MASTER_VERSION
#define QV_MASTER_VERSION ""
#endif

// The event starts out posted, since no process is running that anyone would have to wait for.
// runDaemon resets it just before each spawn.
DaemonProcess::DaemonProcess() : _coredumpdir("/tmp") { _event.post(0); }

DaemonProcess::~DaemonProcess() {
    // No waiter is left blocked on a record that goes.
    _event.event_sem.p();
    bool posted = _event.posted != 0;
    _event.event_sem.v();
    if (!posted) _event.post(-1);
}

// Returns null for a slot that has no process class, so the caller must test the result.
DaemonProcess* DaemonProcess::allocateDaemonProcess(int slot) {
    switch (slot) {
    case Master::CM: return new CMProcess();
    case Master::SCHEDD: return new ScheddProcess();
    case Master::STARTD: return new StartdProcess();
    case Master::KBDD: return new KbddProcess();
    case Master::REGMGR: return new RegMgrProcess();
    case Master::RESD: return new ResMgrProcess();
    default: return nullptr;
    }
}

// The calling process becomes leader of a group numbered like its own pid, which is why the start
// message in runDaemon can give one number for both.
void DaemonProcess::initialize() { setpgid(0, 0); }

void DaemonProcess::exec_failure() {
    childMessage("Error: exec of %s process failed, errno = %d.", _name.c_str(), errno);
}

void DaemonProcess::errorLog(unsigned code, const string& text) {
    ZUXErrorLog(code, __FILE__, __LINE__, QV_MASTER_VERSION, text.c_str());
}

int DaemonProcess::get_ref(const char* label) {
    ref_lock.p();
    int count = ++ref_count;
    dprintfx(D_REFCOUNT, "%s : %s reference count incremented to %d\n", label ? label : "", _name.c_str(),
             count);
    ref_lock.v();
    return count;
}

int DaemonProcess::rel_ref(const char* label) {
    // Traced under the lock: once it is released another holder may delete
    // the record.
    ref_lock.p();
    int count = --ref_count;
    dprintfx(D_REFCOUNT, "%s : %s reference count decremented to %d\n", label ? label : "", _name.c_str(),
             count);
    ref_lock.v();
    // A count below zero means one release too many, and the process stops there. At zero the
    // record is gone, so a caller must not touch it after its own release; the returned count is a
    // local copy.
    if (count < 0) abort();
    if (count == 0) delete this;
    return count;
}

int DaemonProcess::display_ref() {
    ref_lock.p();
    int count = ref_count;
    ref_lock.v();
    return count;
}

// The settings change under _lock: a reread validates a record whose
// watcher is running and reading them.
void DaemonProcess::configParms() {
    Master* master = Master::theMaster;
    // Fetched before the lock is taken, so that _lock is held only for the copying.
    string comm = master->commDirectory();
    _lock.p();
    _comm_directory = comm;
    _restarts_per_hour = master->RestartsPerHour;
    _lock.v();
}

// Reads the settings named after the kind: for "SCHEDD" these are SCHEDD, SCHEDD_LOG and
// SCHEDD_COREDUMP_DIR. An empty core directory replaces the constructor's /tmp, and arguments()
// then leaves out -C.
void DaemonProcess::configure(const char* name, const char* kind) {
    Master* master = Master::theMaster;
    string key(kind);
    string executable = master->configuredText(key.c_str(), "");
    string log = master->configuredText((key + "_LOG").c_str(), "");
    string core = master->configuredText((key + "_COREDUMP_DIR").c_str(), "");
    _lock.p();
    // The name is the class's and never changes: set once, before any
    // thread reads it.
    if (_name.empty()) _name = name;
    _executable = executable;
    _log = log;
    _coredumpdir = core;
    _lock.v();
}

void CMProcess::configParms() {
    DaemonProcess::configParms();
    configure(cmName, "CENTRAL_MANAGER");
}
void ScheddProcess::configParms() {
    DaemonProcess::configParms();
    configure(scheddName, "SCHEDD");
}
void StartdProcess::configParms() {
    DaemonProcess::configParms();
    configure(startdName, "STARTD");
    // The copy is used when the arguments are next built, so a change does not reach a startd that
    // is already running.
    int drained = Master::theMaster->drain_startd;
    _lock.p();
    _start_drained = drained;
    _lock.v();
}
void KbddProcess::configParms() {
    DaemonProcess::configParms();
    configure(kbddName, "KBDD");
}
void RegMgrProcess::configParms() {
    DaemonProcess::configParms();
    configure(regmgrName, "REGION_MGR");
}
void ResMgrProcess::configParms() {
    DaemonProcess::configParms();
    configure(resdName, "RESOURCE_MGR");
}
void StarterProcess::configParms() {
    DaemonProcess::configParms();
    configure(starterName, "STARTER");
}

// Reads the settings afresh, then checks that an executable is named, that it can be executed and
// that a log is named. The first failure is logged and gives -1; success is 1, not 0. The new
// settings stay in the record either way.
int DaemonProcess::validate() {
    configParms();
    string text;
    if (_executable.empty()) {
        dprintfToBuf(text, D_ALWAYS, "%s not specified in config file.", _name.c_str());
        errorLog(VALIDATION_ERROR_CODE, text);
        dprintfx(D_ALWAYS, "%s\n", text.c_str());
        return -1;
    }
    int rc = qv_accessx(_executable.c_str(), 1, 0);
    if (rc != 0) {
        // Saved at once, because the formatting and logging calls below may change errno.
        int error = errno;
        dprintfToBuf(text, D_ALWAYS, "%s=%s: cannot execute.", _name.c_str(), _executable.c_str());
        errorLog(VALIDATION_ERROR_CODE, text);
        dprintfx(D_ALWAYS, "%s accessx rc = %d, errno = %d\n", text.c_str(), rc, error);
        return -1;
    }
    if (_log.empty()) {
        dprintfToBuf(text, D_ALWAYS, "%s log not specified in config file.", _name.c_str());
        errorLog(VALIDATION_ERROR_CODE, text);
        dprintfx(D_ALWAYS, "%s\n", text.c_str());
        return -1;
    }
    return 1;
}

// A startd is accepted only if the starter's settings are valid too. The starter record exists
// just for this check and is never run.
int StartdProcess::validate() {
    int rc = DaemonProcess::validate();
    if (rc != 1) return rc;
    StarterProcess* starter = new StarterProcess();
    rc = starter->validate();
    delete starter;
    return rc;
}

std::vector<string> DaemonProcess::arguments() {
    std::vector<string> args = {"-f", "-c", _comm_directory};
    if (!_coredumpdir.empty()) {
        args.push_back("-C");
        args.push_back(_coredumpdir);
    }
    return args;
}

// A drained start adds -d. With a core directory of /tmp the list becomes -f -d -C /tmp -c and the
// communication directory.
std::vector<string> StartdProcess::arguments() {
    std::vector<string> args = {"-f"};
    if (_start_drained) args.push_back("-d");
    if (!_coredumpdir.empty()) {
        args.push_back("-C");
        args.push_back(_coredumpdir);
    }
    args.push_back("-c");
    args.push_back(_comm_directory);
    return args;
}

// Call this with _lock held, as runDaemon does, because the settings are read here. The argv
// entries point into the strings of `args`, which must therefore live until spawnve returns. A
// negative result means that no process was started.
int DaemonProcess::spawn() {
    std::vector<string> args = arguments();
    std::vector<const char*> argv;
    argv.push_back(_name.c_str());
    for (const string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // Root on this thread only, for the fork.
    EffectiveIdentity::setEuid(0);
    int pid = spawnve(&_event, -1, nullptr, _executable.c_str(), argv.data(), nullptr);
    EffectiveIdentity::unsetEuid();
    return pid;
}

int StartdProcess::spawn() { return DaemonProcess::spawn(); }

// Running out of restarts or failing to spawn shuts down the whole master; only an end that the
// master ordered does not.
void DaemonProcess::endDaemon(daemon_term_rc rc) {
    if (rc != MASTER_DIRECTED_TERMINATION) Master::theMaster->fatalShutdown();
}

void DaemonProcess::startDaemonThread() {
    Master* master = Master::theMaster;
    if (master->NotFlag) {
        dprintfx(D_ALWAYS, "NOT Starting \"%s\" because the -n option was specified.\n", _executable.c_str());
        return;
    }
    // The reference belongs to the new thread and is taken before the start, since the thread
    // might finish before Thread::start returns. If the start fails, it is given back here.
    get_ref("void DaemonProcess::startDaemonThread()");
    int rc = Thread::start(Thread::default_attrs, startDaemon, this,
                           Thread::UNCONTROLLED_THREAD | Thread::CONFIG_LOCK_AT_STARTUP, _name.c_str());
    if (rc >= 0) return;
    dprintfx(D_ALWAYS, "Cannot start new %s thread. rc = %d\n", _name.c_str(), rc);
    rel_ref("void DaemonProcess::startDaemonThread()");
    master->exit(1);
}

void DaemonProcess::startDaemon(void* arg) {
    const char* label = "static void DaemonProcess::startDaemon(void*)";
    DaemonProcess* record = static_cast<DaemonProcess*>(arg);
    // The thread begins with the configuration lock held. It must let go before runDaemon, which
    // blocks for as long as the daemon lives and would keep a reread waiting.
    SemaphoreConfig::unlockConfig(label);
    daemon_term_rc rc = record->runDaemon();
    record->_lock.p();
    string name = record->_name;
    record->_lock.v();
    SemaphoreConfig::lockConfigRead(label);
    if (rc == RESTARTS_EXCEEDED) Master::theMaster->mail_exceeded_restarts_per_hour(name.c_str());
    record->endDaemon(rc);
    SemaphoreConfig::unlockConfig(label);
    // Drops the reference taken in startDaemonThread. The record may be deleted here, so this has
    // to stay the last use of it.
    record->rel_ref(label);
}

int DaemonProcess::restarts() {
    _lock.p();
    int n = _restarts;
    _lock.v();
    return n;
}

// Spawns the daemon, waits for its end and starts it again until the master stops it, a spawn
// fails or the restarts run out. _lock is held at the top of each round and at every break, which
// the single release after the loop relies on; it is free only during the wait and the obituary.
DaemonProcess::daemon_term_rc DaemonProcess::runDaemon() {
    const char* label = "DaemonProcess::daemon_term_rc DaemonProcess::runDaemon()";
    dprintfx(D_FULLDEBUG, "Entering %s\n", label);
    Master* master = Master::theMaster;
    daemon_term_rc result = MASTER_DIRECTED_TERMINATION;
    _lock.p();
    for (;;) {
        if (_runs_here == 0) {
            // No process will post the event on this path, so it is posted here to keep waiters
            // from blocking.
            if (!_event.isPosted()) _event.post(0);
            result = MASTER_DIRECTED_TERMINATION;
            break;
        }
        // The event is still posted from construction or the previous exit. The reset must come
        // before the spawn: a child that ends at once would otherwise have its post wiped out, and
        // the wait would not return.
        _event.reset();
        int pid = spawn();
        if (pid < 0) {
            dprintfx(D_ALWAYS, "Cannot spawn new %s Process\n", _name.c_str());
            if (!_event.isPosted()) _event.post(0);
            result = INSUFFICIENT_MEMORY;
            break;
        }
        spawned_pid = pid;
        dprintfx(D_ALWAYS, "%s started, pid = %d\n", _name.c_str(), pid);
        string text;
        dprintfToBuf(text, D_ALWAYS, "Started %s, pid and pgroup = %d", _name.c_str(), pid);
        errorLog(STARTED_CODE, text);
        _lock.v();

        // Waiting without _lock lets terminateDaemon and sendSignal reach the running process.
        _event.wait();
        int status = waitStatus();

        _lock.p();
        bool wanted = _runs_here != 0;
        int restarts_before = _restarts;
        // Copies are taken so that the obituary can be written without _lock, while a reread may
        // be changing the settings.
        string name = _name, executable = _executable, log = _log;
        _lock.v();
        // Only a death at restart count 0 is reported, and not one by SIGKILL. The low seven bits
        // hold the signal: a status of 11 gives an obituary, 9 does not, and exit code 3 arrives
        // as 0x300, whose low bits are 0.
        if (wanted && (status & 0x7f) != SIGKILL && restarts_before == 0) {
            SemaphoreConfig::lockConfigRead(label);
            master->obituary(status, name, executable, log);
            SemaphoreConfig::unlockConfig(label);
        }

        _lock.p();
        // Tested again because terminateDaemon may have run while the lock was free; without this
        // a stopped daemon would be started once more.
        if (_runs_here == 0) {
            result = MASTER_DIRECTED_TERMINATION;
            break;
        }
        string host = master->myHostName();
        if (status & 0x7f) {
            dprintfx(D_ALWAYS, "\"%s\" on \"%s\" died due to signal %d, attempting to restart\n", _name.c_str(),
                     host.c_str(), status & 0x7f);
        } else {
            dprintfx(D_ALWAYS, "\"%s (configured as %s)\" on \"%s\" exited with status %d, attempting to restart.\n",
                     _name.c_str(), _executable.c_str(), host.c_str(), (status >> 8) & 0xff);
        }
        dprintfToBuf(text, D_ALWAYS, "The %s (process %d) died.\n", _name.c_str(), spawned_pid);
        errorLog(DIED_CODE, text);
        _restarts++;
        // With a limit of 2, the first two deaths lead to a restart and the third, which makes the
        // count 3, ends the loop.
        if (_restarts > _restarts_per_hour) {
            result = RESTARTS_EXCEEDED;
            break;
        }
    }
    _lock.v();
    dprintfx(D_FULLDEBUG, "Leaving %s\n", label);
    return result;
}

void DaemonProcess::reconfigDaemon() { sendSignal(SIGHUP); }

void DaemonProcess::terminateDaemon() {
    _lock.p();
    // The flag is cleared before the signal and under the same lock, so the watcher that wakes on
    // this death finds 0 and does not restart. The method does not wait for the process to end.
    _runs_here = 0;
    if (pid() >= 0) kill(SIGTERM);
    _lock.v();
}

void DaemonProcess::sendSignal(int sig) {
    _lock.p();
    // A negative pid means there is no process, and the signal is dropped without a trace.
    if (pid() >= 0) kill(sig);
    _lock.v();
}

void DaemonProcess::decrementRestartCount() {
    _lock.p();
    // Each call gives back one restart but never goes below zero, so quiet times cannot build up
    // extra ones. Once the count is back at 0, the next death gets an obituary again.
    if (_restarts > 0) _restarts--;
    _lock.v();
}
