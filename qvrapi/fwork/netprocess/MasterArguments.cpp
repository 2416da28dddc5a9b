// The arguments a daemon takes from the master that starts it, its version
// banner, and the check that ends it once that master is gone.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "config/MasterProcess.h"
#include "fwork/QvNetProcess.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/PrinterToStdout.h"

namespace {

// The usage line of the master's arguments, on standard error.
void daemonUsage(const char* program) {
    fprintf(stderr, "Usage: %s [-f] [-d] [-c <directory>] [-C <directory>] [-v]\n", program);
}

const char* programOf(int argc, char** argv, const char* fallback) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return fallback;
    const char* slash = strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

}  // namespace

int QvNetProcess::takeMasterArguments(int argc, char** argv) {
    int i = 1;
    for (; i < argc && argv[i] != nullptr; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "-f") == 0) {
            foreground_count++;
        } else if (strcmp(arg, "-d") == 0) {
            start_drained = true;
        } else if (strcmp(arg, "-v") == 0) {
            program_name = programOf(argc, argv, myName());
            printVersionBanner();
            fflush(nullptr);
            _exit(0);
        } else if (strcmp(arg, "-c") == 0 || strcmp(arg, "-C") == 0) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                daemonUsage(programOf(argc, argv, myName()));
                return -1;
            }
            if (arg[1] == 'c') comm_directory = argv[i + 1];
            else setCoreDirectory(argv[i + 1]);
            i++;
        } else {
            break;
        }
    }
    return i;
}

int QvNetProcess::takeDaemonArguments(int argc, char** argv) {
    int own = takeMasterArguments(argc, argv);
    if (own < 0) return 1;
    if (own >= argc) return 0;
    fprintf(stderr, "%s: unknown argument %s\n", programOf(argc, argv, myName()), argv[own]);
    daemonUsage(programOf(argc, argv, myName()));
    return 1;
}

void QvNetProcess::printVersionBanner() {
    Printer* out = new QvPrinter(new PrinterToStdout("stdout"), D_ALWAYS);
    Printer::setDefPrinter(out);
    const char* name = program_name.empty() ? myName() : program_name.c_str();
    dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 1, 1, "%1$s: Quiverstack version %2$s\n", name,
             QV_FRAMEWORK_VERSION);
}

void QvNetProcess::check_orphan() {
    if (master_parent <= 0 || getppid() == master_parent) return;
    if (orphaned.exchange(true)) return;
    dprintfx(D_CATALOG | D_ALWAYS, 29, 82, "%1$s: 2539-452 %2$s is orphaned! Exiting...\n",
             dprintf_command(), myName());
    // The daemon's own SIGTERM path ends it in order; the timer thread that
    // calls this could not wait for itself.
    ::kill(getpid(), SIGTERM);
}
