// The master's options and its command table. The options are read before
// the configuration, so that -v and a bad option need none.
#include <string.h>

#include "Master.h"
#include "MasterCommands.h"
#include "config/QvConfig.h"
#include "fwork/CommandTable.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/PrinterToStdout.h"

namespace {
// More arguments than this after the program name are refused.
const int MAX_OPTIONS = 5;
}  // namespace

// Does not return, and initialize() relies on that: after a null argument or a last -C it would
// otherwise go on to read the bad entry.
void Master::usage() {
    const char* name = argCount() > 0 ? program_name.c_str() : myName();
    dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 22, 4,
             "Usage: %s [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n", name);
    exit(1);
}

int Master::initialize(int argc, char** argv) {
    dprintfx(D_FULLDEBUG, "Entering Master::initialize\n");
    arg_count = argc;
    arg_values = argv;
    // argc counts the program name too, so six arguments give argc 7, which is above 5 + 1, and
    // end in usage().
    if (argc > MAX_OPTIONS + 1) usage();
    drain_startd = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '-') usage();
        // Only the letter after the dash decides: "-foo" is taken as -f, and a letter with no case
        // here is passed over without an error.
        switch (arg[1]) {
        case 'f': Foreground++; break;
        case 'n': NotFlag++; break;
        case 't': TermLog++; break;
        case 'd': drain_startd = 1; break;
        case 'q': quietmode = 1; break;
        case 'r': Master_Recycle++; break;
        case 'V': FullVersion = 1; break;
        case 'E': FullVersion = 2; break;
        case 'v': {
            // The banner goes out through dprintfx, so the printer to standard output has to be
            // the default one before printBanner() runs.
            Printer* out = new QvPrinter(new PrinterToStdout("stdout"), D_ALWAYS);
            Printer::setDefPrinter(out);
            printBanner();
            exit(0);
            break;
        }
        case 'c': {
            QvConfig* config = allocateConfig();
            if (config == nullptr) {
                dprintfx(D_ALWAYS | D_CATALOG, 29, 77,
                         "%1$s: 2539-447 QvNetProcess: Unable to instantiate QvConfig object.\n",
                         dprintf_command());
                exit(1);
            }
            set_dynamic_adapters();
            // What the check finds does not change the status: -c ends with 0 even on a broken
            // configuration, and arguments after it are not read.
            config->checkConfig(nullptr);
            clear_dynamic_adapters();
            exit(0);
            break;
        }
        case 'C':
            // The value is the next argument; a last -C has none.
            if (i + 1 >= argc) usage();
            // Moving i past the value keeps the loop from testing it for a dash.
            CoreDirectory = argv[++i];
            break;
        default: break;
        }
    }
    // A nonzero result goes back to the caller before the master's commands are registered.
    int rc = QvNetProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    registerMasterCommands(*commandTable());
    dprintfx(D_FULLDEBUG, "Leaving Master::initialize\n");
    return 0;
}

void Master::printBanner() {
    const char* name = program_name.empty() ? myName() : program_name.c_str();
    dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 1, 1, "%1$s: Quiverstack version %2$s\n", name,
             QV_MASTER_VERSION);
}
