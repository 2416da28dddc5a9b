/*
 * Takes a daemon through its start-up, then parks the main thread while other threads do the work.
 * main() runs a fixed sequence of hooks under a shared hold on the configuration lock and lets go
 * of it before serve() blocks. Several hooks give plain defaults here, such as an empty log file
 * name, for a derived process to replace. The listeners, stream and datagram, each on a port or a
 * path, are members that the start, wake, wait and close methods share. A listener is woken before
 * it is waited for, and waited for before its socket or the command table goes.
 */
#include "fwork/NetProcess.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "fwork/CommandTable.h"
#include "fwork/SecurityCredentials.h"
#include "thread/SemaphoreConfig.h"
#include "thread/SignalThread.h"
#include "util/DebugFlags.h"
#include "util/Dprintf.h"
#include "util/EarlyLines.h"
#include "util/LogFile.h"
#include "util/Printer.h"

NetProcess* NetProcess::theNetProcess = nullptr;

namespace {
// Atomic, so one thread can replace the pointer while others read it. That covers the pointer
// alone, not the Machine behind it, which is not deleted here.
std::atomic<Machine*> local_machine{nullptr};
}

Machine* NetProcess::localMachine() { return local_machine.load(); }
void NetProcess::setLocalMachine(Machine* machine) { local_machine.store(machine); }

// The process constructed last is the current one.
NetProcess::NetProcess() { theNetProcess = this; }

NetProcess::~NetProcess() {
    // All four are woken before the first wait, so they can wind down side by side. The command
    // table is deleted only after those waits.
    stream_listen_info.wakeUpListenThread();
    dgram_listen_info.wakeUpListenThread();
    unix_listen_info.wakeUpListenThread();
    unix_dgram_listen_info.wakeUpListenThread();
    waitForListenSockets();
    delete command_table;
    // A process constructed later may have taken the pointer over; it is then left alone.
    if (theNetProcess == this) theNetProcess = nullptr;
}

int NetProcess::main(int argc, char** argv) {
    const char* label = "virtual int NetProcess::main(int, char**)";
    // Messages are named before any other thread can write one.
    nameProgram(argc, argv);
    // The signal thread next: every thread started later inherits the
    // blocked signals, so only it receives them.
    SignalThread::start(this);
    // Held across all the hooks, so a writer of the configuration waits until start-up is over.
    // The early return below has to give it back too.
    SemaphoreConfig::lockConfigRead(label);
    int rc = initialize(argc, argv);
    if (rc != 0) {
        SemaphoreConfig::unlockConfig(label);
        return rc;
    }
    // A daemon talks to the same peers all its life: after the first
    // connection to a peer, a session key stands for the credential.
    SecurityCredentials::useSessionKeys(true);
    // The order matters: the log's name, flags and sizes come from hooks that may read the
    // configuration, and listeners start last, once log and signals are set up.
    config();
    init_printer(0);
    init_userid();
    set_sigs();
    startThreads();
    // Released before serve(), which does not return here; a hold kept through it would block
    // every later write lock.
    SemaphoreConfig::unlockConfig(label);
    serve();
    return 0;
}

// The first call wins. main() calls it early, and initialize() calls it again for a process that
// is initialized without main().
void NetProcess::nameProgram(int argc, char** argv) {
    if (named) return;
    named = true;
    if (argc > 0 && argv && argv[0]) {
        const char* base = argv[0];
        // Keeps what follows the last slash: "/opt/bin/testd" gives "testd". A path ending in a
        // slash gives an empty name, and myName() then falls back to "NetProcess".
        for (const char* p = argv[0]; *p; p++)
            if (*p == '/') base = p + 1;
        program_name = base;
    }
    set_dprintf_command(myName());
}

int NetProcess::initialize(int argc, char** argv) {
    // Every descriptor the system allows: a daemon serves many peers, and
    // each listener keeps its share below this (InboundLimits).
    struct rlimit files;
    // Raising the soft limit as far as the hard one needs no privilege: 1024 with a hard limit of
    // 4096 becomes 4096. If either call fails, the old limit stands and start-up goes on.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    arg_count = argc;
    // Only the pointer is kept, so argv must outlive its use through arg_values.
    arg_values = argv;
    nameProgram(argc, argv);
    if (command_table == nullptr) command_table = new CommandTable();
    return 0;
}

void NetProcess::config() { init_params(); }

void NetProcess::init_printer(int) {
    string name;
    form_logfilename(name);
    DebugFlags flags = D_ALWAYS;
    string unknown;
    string text = get_debugflags();
    // Unknown words are reported but do not stop the start-up; whatever is in flags afterwards is
    // used.
    if (parseDebugFlags(text.c_str(), &flags, &unknown) != 0)
        dprintfx(D_ALWAYS, "%s: Unknown debug flags ignored: %s\n", myName(), unknown.c_str());
    // With no file name the current printer stays and only its flags change; rel_ref() gives back
    // the reference that getDefPrinter() handed out.
    if (name.empty()) {
        Printer* current = Printer::getDefPrinter();
        if (current) {
            current->setFlags(flags);
            current->rel_ref();
        }
        return;
    }
    QvPrinter* printer = LogFile::openPrinter(name.c_str(), flags, get_max_log_size(),
                                              get_max_logbuffer_size(), get_trunc_on_open());
    if (printer == nullptr) {
        dprintfx(D_ALWAYS, "%s: Cannot open the log file %s; logging to standard error.\n",
                 myName(), name.c_str());
        return;
    }
    Printer::setDefPrinter(printer);
    EarlyLines::logOpened();
}

void NetProcess::init_userid() {
    my_real_uid = getuid();
    my_effective_uid = geteuid();
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when the id has no entry, leaving found null, hence both tests.
    // Without an entry, or with one too big for the buffer, user_name stays as it was.
    if (getpwuid_r(my_effective_uid, &entry, buffer, sizeof(buffer), &found) == 0 && found)
        user_name = found->pw_name;
}

void NetProcess::startThreads() { listen(); }

void NetProcess::serve() {
    // Nothing posts it: a daemon ends in exit().
    serving.wait();
}

const char* NetProcess::myName() { return program_name.empty() ? "NetProcess" : program_name.c_str(); }

const char* NetProcess::myDebugName() { return ""; }

const char* NetProcess::netprocessService() { return ""; }

// Changes the record only: no system call is made, so the process keeps its real credentials, and
// user_name is not looked up again.
void NetProcess::setMyEffectiveUid(unsigned uid) {
    my_real_uid = uid;
    my_effective_uid = uid;
}

void NetProcess::exit(int rc) {
    // _exit() skips exit handlers, static destructors and the flushing of stdio, so buffered
    // output is written out first.
    fflush(nullptr);
    _exit(rc);
}

void NetProcess::form_logfilename(string& name) { name = ""; }

string NetProcess::get_debugflags() { return string("D_ALWAYS"); }

int NetProcess::startStreamConnectionThread(ListenInfo* info) {
    if (info == nullptr) return -1;
    return info->startListener(SOCK_STREAM);
}

// Returns 0 when at least one listener started, -1 when none did. With port 0 and a path set, only
// the path is tried; if the port fails but the path starts, the result is still 0.
int NetProcess::startStreamConnectionThread() {
    int started = -1;
    int port = netprocessStreamPort();
    if (port > 0) {
        stream_listen_info.setPort(port);
        stream_listen_info.setService(netprocessService());
        if (startStreamConnectionThread(&stream_listen_info) == 0) started = 0;
    }
    const char* path = netprocessUnixPath();
    if (path != nullptr && *path) {
        unix_listen_info.setPath(path);
        if (startStreamConnectionThread(&unix_listen_info) == 0) started = 0;
    }
    return started;
}

int NetProcess::setCoreDir() {
    if (core_directory.empty()) return -1;
    return chdir(core_directory.c_str()) == 0 ? 0 : -1;
}

int NetProcess::enableStreamConnection(ListenInfo* info) { return startStreamConnectionThread(info); }

int NetProcess::enableUnixConnection(UnixListenInfo& info) { return enableStreamConnection(&info); }

// Unlike startStreamConnectionThread(), this leaves the port listener alone and returns -1 when no
// path is configured.
int NetProcess::enableUnixConnection() {
    const char* path = netprocessUnixPath();
    if (path == nullptr || *path == 0) return -1;
    unix_listen_info.setPath(path);
    return enableUnixConnection(unix_listen_info);
}

void NetProcess::closeUnixSockets() {
    // A listener's thread ends before its socket goes (none on the loop).
    for (UnixListenInfo* info : {&unix_listen_info, &unix_dgram_listen_info}) {
        // Each listener is taken through to its close before the next is woken. The port listeners
        // are not touched.
        info->wakeUpListenThread();
        info->waitTillInactive();
        info->close();
    }
}

int NetProcess::startDgramConnectionThread(ListenInfo* info) {
    if (info == nullptr) return -1;
    return info->startListener(SOCK_DGRAM);
}

int NetProcess::startDgramConnectionThread() {
    int started = -1;
    int port = netprocessDgramPort();
    if (port > 0) {
        dgram_listen_info.setPort(port);
        dgram_listen_info.setService(netprocessService());
        if (startDgramConnectionThread(&dgram_listen_info) == 0) started = 0;
    }
    const char* path = netprocessUnixDgramPath();
    if (path != nullptr && *path) {
        unix_dgram_listen_info.setPath(path);
        if (startDgramConnectionThread(&unix_dgram_listen_info) == 0) started = 0;
    }
    return started;
}

void NetProcess::wakeUpListenSockets() {
    stream_listen_info.wakeUpListenThread();
    dgram_listen_info.wakeUpListenThread();
    unix_listen_info.wakeUpListenThread();
    unix_dgram_listen_info.wakeUpListenThread();
}

// Waits for one listener after another without waking any, so the caller wakes them beforehand, as
// the destructor does.
void NetProcess::waitForListenSockets() {
    stream_listen_info.waitTillInactive();
    dgram_listen_info.waitTillInactive();
    unix_listen_info.waitTillInactive();
    unix_dgram_listen_info.waitTillInactive();
}
