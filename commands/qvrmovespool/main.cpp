// qvrmovespool: the jobs of a failed job-queue daemon's spool moved to the
// job-queue daemon of another host, one line per job and a summary.
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/QvrApi.h"
#include "api/QvrMoveSpool.h"
#include "cmdutil/CmdUtil.h"
#include "util/QvError.h"
#include "util/QvGetOpt.h"

namespace {

const char* const NAME = "qvrmovespool";

// Every piece passes NAME as its argument, but of the default texts here only the one with %1$s
// prints it. The others ignore it, which lets one helper serve them all.
void usagePiece(int number, const char* text) { dprintfx(USER_MESSAGE, 1, number, text, NAME); }

void printShortUsage() {
    usagePiece(42, "Usage: %1$s");
    usagePiece(45, " {");
    usagePiece(49, " -?");
    usagePiece(48, " |");
    usagePiece(47, " -H");
    usagePiece(48, " |");
    usagePiece(50, " -v");
    usagePiece(48, " |");
    usagePiece(43, " [");
    usagePiece(83, " -d");
    usagePiece(158, " directory");
    usagePiece(44, " ]");
    usagePiece(87, " -h");
    usagePiece(157, " hostname");
    usagePiece(46, " }");
    dprintfx(PLAIN_MESSAGE, "\n");
}

void printLongUsage() {
    printShortUsage();
    dprintfx(PLAIN_MESSAGE, "\n");
    usagePiece(62, "Options:");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    usagePiece(64, " -?  Provides a short usage message.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    usagePiece(63, " -H  Provides extended help information.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    usagePiece(120,
               " -v  Outputs the name of the command, release number, service level,\n"
               "     service level date, and operating system used to build the command.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    usagePiece(83, " -d");
    usagePiece(158, " directory");
    usagePiece(159, "\n\n     Specifies a directory name.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    usagePiece(87, " -h");
    usagePiece(157, " hostname");
    usagePiece(160, "\n\n     Specifies a single hostname.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
}

// Prints the message object's text as the default printer would, and
// frees nothing: the object is the library's.
void printMessage(QvError* message) {
    const char* text = qvr_error(message);
    if (text != nullptr && *text != '\0') dprintfx(PLAIN_MESSAGE, "%s", text);
}

}  // namespace

// The library's callback, once per job: a failed job's message on
// standard error and its "not transferred" line; a moved job's message on
// standard output.
void qv_print_job_status(char* job_id, int rc, QvError* message) {
    if (rc != 0) {
        // The error text goes to standard error, while the "not transferred" line goes to standard
        // output with the other per-job lines. A failed job with no message object still gets that
        // line.
        useStderrPrinter();
        if (message != nullptr) dprintfx(D_ALWAYS | D_NOHEADER | D_SEVERE, "%s", qvr_error(message));
        useStdoutPrinter();
        dprintfx(USER_MESSAGE, 59, 4, "The records for job %1$s were not transferred.\n", job_id);
    } else {
        useStdoutPrinter();
        printMessage(message);
    }
    // main selects the standard error printer before it calls the library, so each callback ends
    // by restoring it. Otherwise anything printed between two jobs would land in standard output.
    useStderrPrinter();
}

int main(int argc, char** argv) {
    CommandDescription description = {NAME, "quivr.cat", "", printShortUsage, printLongUsage, nullptr};
    startCommand(description, argc, argv);

    std::string host;
    std::string directory;
    bool have_directory = false;
    // Only h and d take a value. The letter q is accepted and has no effect.
    QvGetOpt options(argc, argv, "?Hqvh:d:");
    int letter = 0;
    while (options.next(&letter) != -1) {
        switch (letter) {
        case '?':
            printShortUsage();
            // There is no break after exitCommand here or in the cases below, so they depend on it
            // not returning. If it did, -? would run on into the -H case.
            exitCommand(0);
        case 'H':
            printLongUsage();
            exitCommand(0);
        case 'v':
            printVersion();
            exitCommand(0);
        case 'q': break;
        // A missing value becomes an empty host, which the check after the loop rejects just as it
        // does an absent -h. When -h is repeated, the last one counts.
        case 'h': host = options.value() ? options.value() : ""; break;
        case 'd':
            // The null test must come before the assignment, because a std::string cannot be
            // assigned from a null pointer.
            if (options.value() == nullptr) {
                printShortUsage();
                exitCommand(1);
            }
            directory = options.value();
            have_directory = true;
            break;
        default:
            printShortUsage();
            exitCommand(1);
        }
    }
    if (host.empty()) {
        printShortUsage();
        exitCommand(1);
    }
    // The flag, not an empty string, decides on the fallback: a directory given as "" is kept and
    // not replaced by the current one.
    if (!have_directory) {
        char buffer[4096];
        if (getcwd(buffer, sizeof(buffer)) == nullptr) {
            dprintfx(USER_MESSAGE, 2, 58, "%1$s: 2512-090 The getcwd function failed with error %2$s.\n", NAME,
                     strerror(errno));
            exitCommand(1);
        }
        directory = buffer;
    }
    dprintfx(USER_MESSAGE, 59, 1, "The job spool records in %1$s are being moved to %2$s.\n", directory.c_str(),
             host.c_str());

    // The parameter block takes writable char pointers and a null-terminated host list. These
    // point straight into host_copy and directory, so both strings must stay alive and unchanged
    // until the move has returned.
    std::string host_copy = host;
    char* host_list[] = {&host_copy[0], nullptr};
    QvrMoveSpoolParms parms = {host_list, &directory[0], 0};
    QvrMoveSpoolRequest request = {&parms, QVR_MOVE_SPOOL_JOBS};
    QvrHandle* handle = nullptr;
    QvError* error = nullptr;
    useStderrPrinter();
    int rc = qvr_init_resmgr(QVR_API_VERSION, &handle, &error);
    // The move runs only with a handle from a successful start, and both calls report through the
    // same error variable.
    if (rc == 0) rc = qvr_move_spool(handle, &request, qv_print_job_status, &error);
    useStdoutPrinter();
    if (rc == 0) {
        dprintfx(USER_MESSAGE, 59, 3, "The transfer is complete.\n");
    } else if (error != nullptr) {
        error->explain(D_ALWAYS | D_NOHEADER);
        delete error;
        // The same variable is handed to qvr_free_resmgr and deleted after it. A stale pointer
        // left here could be deleted twice, whereas deleting null does nothing.
        error = nullptr;
    }
    if (handle != nullptr) {
        qvr_free_resmgr(&handle, &error);
        delete error;
    }
    // The exit status reflects only the start and the move; the outcome of releasing the handle
    // does not change it.
    exitCommand(rc == 0 ? 0 : 1);
}
