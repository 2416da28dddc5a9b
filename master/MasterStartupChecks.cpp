// What the master checks while it is still on the administrator's terminal
// (one installed version, usable daemon settings, free ports), its banner,
// the release of the waiting parent of main, and the version listings of -V
// and -E. All of it is write_to_stderr, which init_printer runs before the
// log is opened.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Master.h"
#include "config/Configuration.h"
#include "fwork/DaemonPorts.h"
#include "thread/Env.h"
#include "thread/Event.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/Printer.h"
#include "util/PrinterToStderr.h"
#include "util/PrinterToStdout.h"
#include "util/Process.h"
#include "util/StoreFiles.h"
#include "util/ZUXErrorLog.h"

const char* const Master::RESMGR_VERSION_FILE = "/opt/zephroqv/Quivr/resmgr/vrmfFile";
const char* const Master::SCHEDULER_VERSION_FILE = "/opt/zephroqv/Quivr/scheduler/vrmfFile";
const char* const Master::RESMGR_COMMAND_DIR = "/opt/zephroqv/Quivr/resmgr/full/bin";
pid_t Master::waiting_parent = 0;

namespace {

const unsigned START_DAEMONS_CODE = 0xAF2764D6;
// The catalog's messages to the terminal, with and without the header.
const DebugFlags CATALOG_LINE = D_ALWAYS | D_CATALOG;
const DebugFlags CATALOG_BARE = D_ALWAYS | D_NOHEADER | D_CATALOG;
// The longest first line of a version file that is compared.
const size_t VERSION_LINE_MAX = 8191;

// The commands of BIN and of the resource manager's command folder that the
// listings run, in their order.
const char* const BIN_COMMANDS[] = {
    "qvacctmrg",    "qvacctval", "qvbind",      "qvcancel", "privprobe",      "qvchres",     "qvclass",
    "qvclusterauth", "qvconfig", "qvctl",       "qvfavorjob", "qvfavoruser",  "qvfs",        "qvhold",
    "qvmkres",      "qvmodify",  "qvmovejob",   "qvmovespool", "qvpreempt",   "qvprio",      "qvq",
    "qvqres",       "qvrmres",   "qvrunscheduler", "qvspawn", "qvspawn.stdio", "qvstatus",   "qvsubmit",
    "qvsummary",    "qvuserproxy",
};
const char* const RESMGR_COMMANDS[] = {
    "qvracctmrg", "qvrclusterauth", "qvrconfig", "qvrctl", "qvrmovespool", "qvrq", "qvrstatus",
};

// The first line of a version file with its line end, read through the
// Env's files; "" when the file is missing or empty.
string firstLine(const char* path) {
    StoreFiles* files = Env::current().files();
    int fd = files->open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return "";
    std::string line;
    char piece[512];
    bool ended = false;
    while (!ended && line.size() < VERSION_LINE_MAX) {
        ssize_t n = files->read(fd, piece, sizeof(piece));
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && line.size() < VERSION_LINE_MAX; i++) {
            line += piece[i];
            if (piece[i] == '\n') {
                ended = true;
                break;
            }
        }
    }
    files->close(fd);
    return string(line.c_str());
}

// /dev/null onto the lowest free descriptor, with `flags`.
void openDevNull(int flags, const char* which) {
    if (::open("/dev/null", flags) >= 0) return;
    int error = errno;
    char text[160];
    int n = snprintf(text, sizeof(text), "Unable to open /dev/null (errno = %d) to re-direct %s. Continuing.\n",
                     error, which);
    if (n > 0) {
        ssize_t written = ::write(2, text, (size_t)n < sizeof(text) ? (size_t)n : sizeof(text) - 1);
        (void)written;
    }
}

}  // namespace

Printer* Master::terminalPrinter(bool to_stdout) {
    if (!own_terminal_printers) return nullptr;
    Printer* printer = to_stdout ? (Printer*)new QvPrinter(new PrinterToStdout("stdout"), D_ALWAYS)
                                 : (Printer*)new QvPrinter(new PrinterToStderr("stderr"), D_ALWAYS);
    printer->get_ref();
    return printer;
}

void Master::useTerminalPrinter(Printer* printer) {
    if (printer != nullptr) Printer::setDefPrinter(printer);
}

void Master::releaseWaitingParent() {
    // Only the waiting half of main's fork: once it has gone the parent may
    // be a subreaper, which must not be killed.
    if (!background || waiting_parent <= 1) return;
    if (getppid() != waiting_parent) return;
    ::kill(waiting_parent, SIGKILL);
    // The parent sits in waitpid on this process: should this process end
    // before the kill lands, the parent would reap it and its exit status
    // would be lost to whoever adopts it. Go on once adopted (5 s at most).
    struct timespec pause = {0, 1000000};
    for (int i = 0; i < 5000 && getppid() == waiting_parent; i++) nanosleep(&pause, nullptr);
}

void Master::detachTerminal() {
    close(0);
    close(1);
    releaseWaitingParent();
    openDevNull(O_RDONLY, "stdin");
    openDevNull(O_RDWR, "stdout");
}

void Master::give_startup_errors(const char* service, int port) {
    static int header = 1;
    if (header) {
        dprintfx(CATALOG_LINE, 22, 5,
                 "Quiverstack daemons are already running on this machine or the ports they require are "
                 "already in use.\n");
        dprintfx(CATALOG_LINE, 22, 6,
                 "The following daemons must be killed, or the corresponding ports made available, before "
                 "startup can continue:\n");
        header = 0;
    }
    if (strcmp(service, "final") == 0) {
        dprintfx(CATALOG_LINE, 22, 7, "Quiverstack not started.\n");
        exit(1);
        return;
    }
    dprintfx(D_ALWAYS, "\t%s, port %d\n", service, port);
}

string Master::primaryResourceManager() {
    std::shared_ptr<const Configuration> config = configuration();
    std::vector<string> list = config ? config->list("RESOURCE_MGR_LIST") : std::vector<string>();
    return list.empty() ? string() : list[0];
}

void Master::write_to_stderr() {
    if (Master_Recycle) releaseWaitingParent();
    if (reconfig_count != 0 || Master_Recycle || NotFlag) return;

    string resmgr = primaryResourceManager();
    if (resmgr.empty()) {
        dprintfx(D_ALWAYS, "Cannot get name of Primary Resource Manager. Cannot continue.\n");
        // A failed check is not a success: the shutdown ends with 1.
        fatalShutdown();
    }

    Printer* err = terminalPrinter(false);
    Printer* out = terminalPrinter(true);
    useTerminalPrinter(out);
    if (FullVersion) {
        versionListing(err);
        return;
    }
    useTerminalPrinter(err);

    string resmgr_version = firstLine(RESMGR_VERSION_FILE);
    if (!resmgr_version.empty()) {
        string scheduler_version = firstLine(SCHEDULER_VERSION_FILE);
        if (!scheduler_version.empty() && scheduler_version != resmgr_version) {
            dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 1, 8,
                     "Quiverstack cannot start because different versions of the scheduler and resource "
                     "manager are installed on this machine:\n\tScheduler version = %1$s\tResource manager "
                     "version = %2$s",
                     scheduler_version.c_str(), resmgr_version.c_str());
            fatalShutdown();
            releasePrinters(err, out);
            return;
        }
    }

    SimpleVector<int> runnable(MAX_DAEMON_COUNT, 1);
    if (validateRunnableDaemons(runnable) < 0) {
        dprintfx(D_ALWAYS, "Quiverstack will be terminated.\n");
        fatalShutdown();
        releasePrinters(err, out);
        return;
    }

    set_daemon_port_numbers();
    StartupError = 0;
    // daemon_running's answer for each port, from one reading of the tables.
    std::vector<int> held = listeningPorts();
    for (int i = 0; i < DAEMON_PORT_COUNT; i++) {
        const DaemonPort& p = daemonPorts()[i];
        if (std::find(held.begin(), held.end(), p.port) != held.end()) {
            StartupError = 1;
            give_startup_errors(p.service, p.port);
        }
    }
    if (StartupError) {
        give_startup_errors("final", 0);
        releasePrinters(err, out);
        return;
    }

    useTerminalPrinter(out);
    if (!quietmode) {
        printBanner();
        dprintfx(D_ALWAYS | D_NOHEADER, "ResourceManager = %s\n", resmgr.c_str());
    }
    useTerminalPrinter(err);
    if (out) out->rel_ref();
    out = nullptr;

    detachTerminal();
    std::shared_ptr<const Configuration> config = configuration();
    if (config && !config->boolean("START_DAEMONS")) {
        ZUXErrorLog(START_DAEMONS_CODE, __FILE__, __LINE__, QV_MASTER_VERSION,
                    "START_DAEMONS flag was set to False. Exiting.");
        dprintfx(D_ALWAYS, "START_DAEMONS flag was set to False.  Exiting.\n");
        exit(1);
    }
    // The stderr printer stays the default until the log is opened.
    if (err) err->rel_ref();
}

void Master::releasePrinters(Printer* err, Printer* out) {
    if (out) out->rel_ref();
    if (err) err->rel_ref();
}

void Master::runVersionProgram(const string& path) {
    const char* argv[] = {path.c_str(), "-v", nullptr};
    // No shell reads the path, whatever it holds; a program that cannot be
    // run gives the framework's exec failure line.
    Process run;
    Event ended;
    EffectiveIdentity::setEuid(0);
    int pid = run.spawnve(&ended, -1, nullptr, path.c_str(), argv, nullptr);
    EffectiveIdentity::unsetEuid();
    if (pid < 0) {
        dprintfx(D_ALWAYS | D_NOHEADER, "Cannot run %s: errno = %d.\n", path.c_str(), errno);
        return;
    }
    // Each program's lines before the next one's.
    ended.wait();
}

void Master::versionListing(Printer* err) {
    dprintfx(CATALOG_BARE, 22, 2, "***********************************************\n");
    dprintfx(CATALOG_BARE, 22, 3, "%s\n", myHostName().c_str());
    printBanner();

    runVersionProgram(configuredText("BIN", "") + "/Quivr_region_mgr");
    for (const char* kind : {"RESOURCE_MGR", "SCHEDD", "STARTD", "STARTER", "KBDD"}) {
        string program = configuredText(kind, "");
        if (!program.empty()) runVersionProgram(program);
    }

    if (FullVersion == 1) {
        string cm = configuredText("CENTRAL_MANAGER", "");
        if (!cm.empty()) runVersionProgram(cm);
        QuivrBin = configuredText("BIN", "");
        if (QuivrBin.empty()) {
            useTerminalPrinter(err);
            dprintfx(D_ALWAYS, "BIN not specified in config file; version option cannot complete.\n");
            exit(1);
            return;
        }
        for (const char* command : BIN_COMMANDS) runVersionProgram(QuivrBin + "/" + command);
        exit(0);
        return;
    }

    QuivrResmgrBin = RESMGR_COMMAND_DIR;
    struct stat st;
    if (Env::current().files()->stat(QuivrResmgrBin.c_str(), &st) != 0) {
        useTerminalPrinter(err);
        dprintfx(D_ALWAYS, "%s does not exist; version option cannot complete.\n",
                 QuivrResmgrBin.c_str());
        exit(1);
        return;
    }
    for (const char* command : RESMGR_COMMANDS) runVersionProgram(QuivrResmgrBin + "/" + command);
    exit(0);
}
