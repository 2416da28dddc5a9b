// qvspawn, qvspawn.stdio, qvspawn.sshd: run inside a job step with a
// remote shell's arguments. The first two have the library start the
// command as one task of the current MPICH step on the host and copy its
// output to standard output; qvspawn.sshd has an sshd started for the step
// on the host and prints its port.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DebugFile.h"
#include "SpawnArguments.h"
#include "SpawnSshd.h"
#include "TransferToStdout.h"
#include "api/QvSpawnMpich.h"
#include "cmdutil/CommandFrame.h"
#include "cmdutil/CommandGlobals.h"
#include "cmdutil/CommandMessages.h"
#include "util/Printer.h"
#include "util/PrinterToStderr.h"
#include "util/PrinterToStdout.h"

namespace {

const char* cmdName = "qvspawn";
// The program's own printer and its mask: the library's start-up sets the
// default printer's mask from the configuration, so both are put back
// after each call.
Printer* own_printer = nullptr;
DebugFlags own_mask = D_ALWAYS;

Printer* makePrinter(PrinterObj* obj, DebugFlags mask) {
    Printer* printer = new QvPrinter(obj, mask);
    printer->catalog("quivr.cat", cmdName, 0);
    Printer::setDefPrinter(printer);
    own_printer = printer;
    own_mask = mask;
    return printer;
}

void useOwnPrinter() {
    if (own_printer == nullptr) return;
    own_printer->setFlags(own_mask);
    Printer::setDefPrinter(own_printer);
}

// With QV_COMMAND_DEBUG every message and trace goes to a debug file; else
// only severe messages, to standard error.
void makePrinters() {
    if (getenv("QV_COMMAND_DEBUG") != nullptr) {
        std::string path;
        if (FILE* file = openDebugFile(cmdName, path)) {
            makePrinter(new DebugFilePrinter(file, path.c_str()), D_ALWAYS | D_FULLDEBUG);
            return;
        }
    }
    makePrinter(new PrinterToStderr("stderr"), D_SEVERE);
}

void handler(int) { _exit(1); }

// The failure codes of the task spawn and their messages.
void reportSpawnFailure(int rc, const char* host) {
    string text;
    switch (rc) {
    case QV_SPAWN_STEP_ENDED:
        dprintfToBuf(text, USER_MESSAGE, 20, 61, "%1$s: 2512-945 The step running on %2$s has already terminated.\n",
                     cmdName, host);
        break;
    case QV_SPAWN_STEP_NOT_FOUND:
        dprintfToBuf(text, USER_MESSAGE, 20, 60, "%1$s: 2512-944 The step to start was not found on %2$s.\n",
                     cmdName, host);
        break;
    case QV_SPAWN_ALL_STARTED:
        dprintfToBuf(text, USER_MESSAGE, 20, 59, "%1$s: 2512-943 All tasks have already started on %2$s.\n",
                     cmdName, host);
        break;
    case QV_SPAWN_COMM_ERROR:
        dprintfToBuf(text, USER_MESSAGE, 20, 58,
                     "%1$s: 2512-942 A communication error occurred while trying to connect to Quivr_startd on %2$s.\n",
                     cmdName, host);
        break;
    default: return;
    }
    // The message is the task's output for whoever started qvspawn.
    fputs(text.c_str(), stdout);
    fflush(stdout);
    qv_spawn_mpich_error(text.c_str());
}

// Descriptor 0 must be taken, or the task's connection could become the
// program's standard input.
void takeStandardInput() {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) {
        dprintfx(D_CATALOG | D_FULLDEBUG, 29, 118,
                 "%1$s: 2539-489 Unable to open /dev/null (errno = %2$d) to re-direct stdin. Continuing.\n", cmdName,
                 errno);
        return;
    }
    if (fd == 0) dprintfx(D_FULLDEBUG, "DEBUG: Consumed fd = %d.\n", fd);
    else close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    SpawnMode mode;
    cmdName = programComponent(argv[0]);
    if (!spawnModeOf(cmdName, mode)) {
        fprintf(stderr, "%s: Binary is named incorrectly. It must be qvspawn or qvspawn.stdio.  Cannot continue!\n",
                cmdName);
        return 255;
    }
    MyName = strdup(cmdName);
    set_dprintf_command(cmdName);
    makePrinters();
    signal(SIGXCPU, handler);
    signal(SIGXFSZ, handler);

    if (findArgs("kill", argc, argv)) return 0;
    if (argc > 1 && strcmp(argv[1], "-v") == 0) {
        makePrinter(new PrinterToStdout("stdout"), D_ALWAYS);
        printVersion();
        return 0;
    }
    if (argc <= 2 && mode != SpawnMode::SSHD) {
        fprintf(stderr, "%s: Not enough arguments specified.  Cannot continue!\n", cmdName);
        return 1;
    }

    SpawnRequest request;
    int rc = readSpawnArguments(mode, argc, argv, cmdName, request);
    if (rc != 0) return rc;

    takeStandardInput();
    if (mode == SpawnMode::SSHD) {
        int port = spawn_sshd(request.host.empty() ? nullptr : request.host.c_str(), request.step_id.c_str());
        useOwnPrinter();
        dprintfx(D_FULLDEBUG, "%s - DEBUG - The sshd process is started on host %s, listening on port %d.\n", cmdName,
                 request.host.c_str(), port);
        printf("%d", port);
        fflush(stdout);
        return 0;
    }

    const char* host = request.host.c_str();
    int fd = qv_spawn_mpich_task(host, request.step_id.c_str(), request.command.c_str(),
                                 mode == SpawnMode::STDIO ? 1 : 0);
    useOwnPrinter();
    reportSpawnFailure(fd, host);
    dprintfx(D_FULLDEBUG, "%s - DEBUG - The remote process is started on host %s. The file descriptor is = %d.\n",
             cmdName, host, fd);
    long long bytes = 0;
    if (fd > 0) bytes = transferToStdout(fd, 0, cmdName);
    dprintfx(D_FULLDEBUG, "%s - DEBUG - %lld bytes of std i/o received from host %s. The file descriptor is = %d.\n",
             cmdName, bytes, host, fd);
    dprintfx(D_FULLDEBUG, "%s - DEBUG - exiting for host %s!\n", cmdName, host);
    return 0;
}
