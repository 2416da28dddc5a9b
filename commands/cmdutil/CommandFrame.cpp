/*
 * Carries a command from its start to its exit. startCommand sets the name, then the printers,
 * then checks the arguments, and last runs the first pass; each step relies on the ones before it.
 * Ends after that go through endCommand, which takes the exit code from the globals. The two
 * printers are shared by the functions that choose the default one.
 */
#include "CommandFrame.h"

#include <cstdlib>
#include <cstring>

#include "BuildInfo.h"
#include "CommandGlobals.h"
#include "CommandLineCheck.h"
#include "CommandMessages.h"
#include "util/NotImplemented.h"
#include "util/Printer.h"
#include "util/PrinterToStderr.h"
#include "util/PrinterToStdout.h"
#include "util/QvGetOpt.h"

namespace {

// The protocol version of this release, the banner's last field.
const int PROTOCOL_VERSION = 230;

Printer* out_printer = nullptr;  // one reference, released by endCommand
Printer* err_printer = nullptr;  // one reference, released by endCommand

Printer* makePrinter(PrinterObj* obj, DebugFlags mask, const char* catalog) {
    Printer* printer = new QvPrinter(obj, mask);
    printer->catalog(catalog, MyName, 0);
    // Takes the reference that endCommand gives back with rel_ref.
    printer->get_ref();
    return printer;
}

void firstPass(const CommandDescription& command, int argc, char** argv) {
    QvGetOpt options(argc, argv, command.firstPass);
    int letter = 0;
    while (options.next(&letter) != -1) {
        // Only the string's own letters, never its markers.
        if (letter == ':' || letter == '^' || letter == '!' || !strchr(command.firstPass, letter)) {
            continue;
        }
        // The first three cases need no break, because exitCommand does not return.
        switch (letter) {
        case '?':
            useStdoutPrinter();
            command.shortUsage();
            exitCommand(command.shortUsageStatus);
        case 'H':
            useStdoutPrinter();
            command.longUsage();
            exitCommand(0);
        case 'v':
            useStdoutPrinter();
            printVersion();
            exitCommand(0);
        default:
            if (command.firstPassOption) command.firstPassOption(letter, options);
        }
    }
}

}  // namespace

void startCommand(const CommandDescription& command, int argc, char** argv) {
    MyName = strdup(command.name);
    // No printer exists yet to carry a message, so the command ends silently.
    if (!MyName) exit(1);
    set_dprintf_command(MyName);
    // A command cannot go on from work that is not built: it says so and ends.
    setNotImplementedEnd([] { exitCommand(1); });

    // The printers come before the argument check, whose refusal is printed through the default
    // one.
    out_printer = makePrinter(new PrinterToStdout("stdout"), D_ALWAYS, command.catalog);
    Printer::setDefPrinter(out_printer);
    catd = out_printer->catd();
    err_printer = makePrinter(new PrinterToStderr("stderr"), D_SEVERE, command.catalog);
    catd = err_printer->catd();

    // Runs before the first pass, so "-?" followed by a byte such as 0xFF is refused and not
    // answered with the usage.
    if (NLS_CommandLineCheck(argc, argv, MyName) != 0) {
        dprintfx(USER_MESSAGE, 16, 90,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the "
                 "ASCII character set. Exiting.\n",
                 MyName);
        exitCommand(command.argumentCheckStatus);
    }
    firstPass(command, argc, argv);
}

void endCommand() {
    // Detached first, so that the default never points to a printer whose reference is already
    // given back. The null checks below let a command end before startCommand made its printers.
    Printer::setDefPrinter(nullptr);
    if (out_printer) out_printer->rel_ref();
    if (err_printer) err_printer->rel_ref();
    out_printer = err_printer = nullptr;
    exit(get_rc());
}

void exitCommand(int rc) {
    set_rc(rc);
    endCommand();
}

Printer* stdoutPrinter() { return out_printer; }

Printer* stderrPrinter() { return err_printer; }

void useStdoutPrinter() {
    if (out_printer) Printer::setDefPrinter(out_printer);
}

void useStderrPrinter() {
    if (err_printer) Printer::setDefPrinter(err_printer);
}

void printVersion() {
    // The numbered arguments let a catalog text order the fields differently. The name is padded
    // to 16 characters, so one of exactly 16 is followed by a single space.
    dprintfx(USER_MESSAGE, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", MyName, QV_RELEASE,
             QV_BUILD_ID, QV_BUILD_DATE, QV_BUILD_SYSTEM, PROTOCOL_VERSION);
}

void exitOnAnyUsageRequest(int argc, char** argv, void (*shortUsage)()) {
    // Starts after the program name. Two characters are compared, so "-?x" counts as a request
    // too.
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "-?", 2) == 0) {
            shortUsage();
            exitCommand(0);
        }
}
