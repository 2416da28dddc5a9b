/*
 * Runs the common life of a network daemon: it loads the host map, finds the local machine, keeps
 * three outbound queues to the managers, and handles signals and the final exit. Start-up and each
 * SIGHUP go through init_params, which creates the queues once and afterwards only updates them.
 * The current managers are kept under cm_mtx and also set as the queues' targets, so a change must
 * reach both places. Ending signals lead to exit, which ends the process without returning to its
 * caller.
 */
#include "fwork/QvNetProcess.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fwork/AllCommands.h"
#include "fwork/CMStreamQueue.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/OutboundTransAction.h"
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

QvNetProcess::~QvNetProcess() {
    TransactionProcess::install(nullptr);
    if (negotiator_queue) negotiator_queue->deleteQueue();
    if (collector_queue) collector_queue->deleteQueue();
    if (resmgr_queue) resmgr_queue->deleteQueue();
    // A process object constructed later has already taken over this pointer, so it is cleared
    // only if it still names this object.
    if (theQvNetProcess == this) theQvNetProcess = nullptr;
}

int QvNetProcess::initialize(int argc, char** argv) {
    int rc = NetProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    string map = hostMapFile();
    // Loaded before the lookup below, so that the map is in place when this host's own machine is
    // sought.
    if (!map.empty()) HostMap::theHostMap().load(map.c_str());
    string me = myHostName();
    Machine* self = Machine::get_machine(me.c_str());
    if (self == nullptr)
        dprintfx(D_ALWAYS, "%s: \"%s\" is not a valid host name for this process.\n", myName(),
                 me.c_str());
    // An unknown name is only logged: the local machine is then null and initialization still
    // returns 0.
    NetProcess::setLocalMachine(self);
    do_sec_setup();
    return 0;
}

string QvNetProcess::myHostName() {
    if (!host_name.empty()) return host_name;
    char name[256] = "";
    // One byte less than the zero-filled buffer is offered, so even a cut-off name stays
    // terminated. A failure gives an empty name.
    if (gethostname(name, sizeof(name) - 1) != 0) name[0] = '\0';
    return string(name);
}

void QvNetProcess::init_params() {
    // A reconfiguration rereads the map: machines added or moved are known
    // by their new addresses from now on.
    if (params_read) {
        string map = hostMapFile();
        if (!map.empty()) HostMap::theHostMap().load(map.c_str());
    }
    params_read = true;
    init_queues();
}

void QvNetProcess::init_spool() {
    string dir = spoolDirectory();
    if (dir.empty()) return;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return;
    // EEXIST is no error: another process may have made the directory since the stat above.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        dprintfx(D_ALWAYS, "%s: Cannot make the spool directory %s: %s.\n", myName(), dir.c_str(),
                 strerror(errno));
}

void QvNetProcess::init_queues() {
    MachineQueue::setRetryDelays(queueRetryDelay(), queueRetryMaxDelay());
    // The three queues are created together, so this one pointer stands for them all. Later passes
    // keep the same objects and change only their parameters.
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
    // The configured host is used only while no manager is known, so a reread does not undo an
    // earlier cmChange.
    if (!cm.empty() && centralManager() == nullptr) cmChange(cm);
    string rm = resourceManagerHost();
    if (!rm.empty() && resourceManager() == nullptr) resdChange(rm);
}

// Makes newcm the central manager and points both its queues at it. The mutex covers only the
// pointer and is released before the queues are called. A null machine leaves the queues without a
// target, and queueTo then refuses transactions.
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

void QvNetProcess::cmChange(const string& name) {
    Machine* machine = name.empty() ? nullptr : Machine::get_machine(name.c_str());
    reset_cm_queues(machine);
}

void QvNetProcess::resdChange(const string& name) {
    Machine* machine = name.empty() ? nullptr : Machine::get_machine(name.c_str());
    {
        MutexLock hold(cm_mtx);
        resource_manager = machine;
    }
    if (resmgr_queue) resmgr_queue->setMachine(machine);
}

string QvNetProcess::centralManagerName() {
    MutexLock hold(cm_mtx);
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

// Takes over the transaction whether or not it can be queued, so callers must not touch it after a
// return of 0.
int QvNetProcess::queueTo(MachineQueue* queue, OutboundTransAction* t, const char* which) {
    if (t == nullptr) return 0;
    Machine* target = queue ? queue->getMachine() : nullptr;
    if (target == nullptr) {
        // No such manager known: the transaction is not queued, and since
        // the queue operation owns what it is given, it is released here.
        dprintfx(D_FULLDEBUG, "%s: No %s is known; transaction %s not queued.\n", myName(), which,
                 transaction_name(t->getCommand()));
        // A new transaction may have no reference yet; taking one and giving it back brings the
        // count to zero and so destroys it.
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

const string& QvNetProcess::commDirectory() {
    // A non-empty value is kept for the life of the process, even across a reconfiguration; an
    // empty one is asked for again at the next call.
    if (comm_directory.empty()) comm_directory = configuredCommDirectory();
    return comm_directory;
}

void QvNetProcess::shutdown() {
    shutting_down.store(1);
    dprintfx(D_FULLDEBUG, "%s: The framework is shutting down.\n", myName());
}

// Ends the process in a fixed order: shutdown hook, listeners, last log line, printer. The calling
// thread must hold the configuration lock, as it is given up on the way.
void QvNetProcess::exit(int rc) {
    const char* label = "virtual void QvNetProcess::exit(int)";
    int expected = 0;
    // Only the first caller changes the flag from 0 to 1; any later one takes the short way out
    // below.
    if (!exiting.compare_exchange_strong(expected, 1)) {
        // A second request while the first one runs: end at once.
        fflush(nullptr);
        _exit(exit_code.load());
    }
    exit_code.store(rc);
    // This is a virtual call made while the queues still exist, so an override can send a last
    // transaction and wait for it.
    shutdown();
    wakeUpListenSockets();
    // The listeners' connections may wait for a shared hold: give ours up
    // while they end.
    SemaphoreConfig::unlockConfig(label);
    waitForListenSockets();
    // Must come before the printer is disabled below, or the final status would not be logged.
    dprintfx(D_ALWAYS, "%s: Exiting with status %d.\n", myName(), rc);
    Printer* printer = Printer::getDefPrinter();
    if (printer) {
        if (rc != 0) printer->dumpLogsToFile();
        printer->disablePrint();
        printer->rel_ref();
    }
    fflush(nullptr);
    // Skips static destructors and atexit handlers, which is why the streams are flushed
    // explicitly just before.
    _exit(rc);
}

void QvNetProcess::handleSighup() {
    const char* label = "virtual void QvNetProcess::handleSighup()";
    dprintfx(0x100000, "SIGHUP occurred. Rereading configuration files.\n");
    // The write lock waits until running transactions give up their shared holds, so none sees
    // parameters change halfway through.
    SemaphoreConfig::lockConfigWrite(label);
    init_params();
    SemaphoreConfig::unlockConfig(label);
}

void QvNetProcess::handleSigterm() {
    dprintfx(0x100000, "SIGTERM occurred, exiting.\n");
    // Within this class the name means the member function, so the orderly shutdown runs and not
    // the C library's exit.
    exit(0);
}

void QvNetProcess::handleSigquit() {
    dprintfx(0x100000, "SIGQUIT occurred, exiting.\n");
    exit(0);
}

void QvNetProcess::handleSigint() {
    dprintfx(0x100000, "SIGINT occurred, exiting.\n");
    exit(0);
}

int QvNetProcess::registerSignal(int sig) { return SignalThread::registerSignal(sig); }

void QvNetProcess::set_sigs() {
    registerSignal(SIGHUP);
    registerSignal(SIGINT);
    registerSignal(SIGQUIT);
    registerSignal(SIGTERM);
    // With SIGPIPE ignored, writing to a connection the peer has closed fails with an error
    // instead of killing the process.
    Thread::ignore_signal(SIGPIPE);
}
