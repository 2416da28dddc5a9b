// qvrclusterauth: with -k, has the library make the cluster's key pair,
// certificate and authorized-keys folder.
#include <unistd.h>

#include <cstdlib>

#include "api/QvrClusterAuth.h"
#include "api/QvrApi.h"
#include "cmdutil/CmdUtil.h"
#include "util/QvError.h"

namespace {

const char* const NAME = "qvrclusterauth";

// Prints one line in pieces, which together give "Usage: qvrclusterauth { -? | -H | -v |-k }". The
// test compares this output exactly.
void printShortUsage() {
    dprintfx(USER_MESSAGE, 1, 42, "Usage: %1$s", NAME);
    dprintfx(USER_MESSAGE, 1, 45, " {");
    dprintfx(USER_MESSAGE, 1, 49, " -?");
    dprintfx(USER_MESSAGE, 1, 48, " |");
    dprintfx(USER_MESSAGE, 1, 47, " -H");
    dprintfx(USER_MESSAGE, 1, 48, " |");
    dprintfx(USER_MESSAGE, 1, 50, " -v");
    dprintfx(USER_MESSAGE, 1, 48, " |");
    dprintfx(USER_MESSAGE, 1, 131, "-k");
    dprintfx(USER_MESSAGE, 1, 46, " }");
    dprintfx(PLAIN_MESSAGE, "\n");
}

void printLongUsage() {
    printShortUsage();
    dprintfx(PLAIN_MESSAGE, "\n");
    dprintfx(USER_MESSAGE, 1, 62, "Options:");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    dprintfx(USER_MESSAGE, 1, 64, " -?  Provides a short usage message.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    dprintfx(USER_MESSAGE, 1, 63, " -H  Provides extended help information.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    dprintfx(USER_MESSAGE, 1, 120,
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
    dprintfx(USER_MESSAGE, 1, 131, " -k");
    dprintfx(USER_MESSAGE, 55, 5,
             "  Creates a public and private key, a security certificate,\n     and a directory for authorized keys.");
    dprintfx(PLAIN_MESSAGE, "\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    CommandDescription description = {NAME, "quivr.cat", "", printShortUsage, printLongUsage, nullptr};
    startCommand(description, argc, argv);
    // Comes before the getopt loop, so "-x -?" gives the usage and status 0 instead of being
    // refused for -x.
    exitOnAnyUsageRequest(argc, argv, printShortUsage);

    int genkey = 0;
    opterr = 0;
    optind = 1;
    int c;
    // Without a leading +, glibc's getopt moves plain words behind the options. "word -k"
    // therefore still counts -k, and the optind test below refuses the word.
    while ((c = getopt(argc, argv, "v?Hk")) != -1) {
        switch (c) {
        case 'H':
            printLongUsage();
            exitCommand(0);
        case 'v':
            printVersion();
            exitCommand(0);
        // Counted rather than flagged, so that a repeated -k can be refused.
        case 'k': genkey++; break;
        default:
            printShortUsage();
            exitCommand(1);
        }
    }
    if (genkey != 1 || optind < argc) {
        printShortUsage();
        exitCommand(1);
    }

    int operation = QVR_CLUSTER_AUTH_GENKEY;
    // The request holds the address of operation, which must stay alive until the call returns.
    QvrClusterAuthRequest request = {&operation, 0};
    QvError* error = nullptr;
    // Messages printed during the call go to standard error; the printer is back on standard
    // output before the returned error is explained.
    useStderrPrinter();
    int rc = qvr_cluster_auth(QVR_API_VERSION, &request, &error);
    useStdoutPrinter();
    // The error object is owned here once the call returns. The exit status follows rc alone,
    // whether or not there was an error object.
    if (error != nullptr) {
        error->explain(D_ALWAYS | D_NOHEADER);
        delete error;
    }
    exitCommand(rc == 0 ? 0 : 1);
}
