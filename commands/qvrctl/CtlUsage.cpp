/*
 * Prints the command's two usage texts through dprintfx and, in the exit variants, then ends the
 * process with the caller's code. The `silent` flag lives here because it gates the long text.
 */
#include "CtlUsage.h"

#include "cmdutil/CmdUtil.h"

int silent = 0;

namespace {

// %1$s takes the first argument after the format, the program name; a literal percent sign added
// to either text would have to be doubled.
const char* const SHORT_USAGE = "%1$s: Usage: qvrctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n";
const char* const LONG_USAGE =
    "%1$s: Usage: qvrctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\t\t        \n"
    "\t-H means \"display usage\"\n"
    "\t\t        \t-v means \"display command version\"\n"
    "\t\t        \t-q means \"display error messages only\"\n"
    "\t\t        \t-g means \"send command to all machines in the cluster\"\n"
    "\t\t        \t-h means \"send command to <hostname>\"\n"
    "\t\t        \n"
    "\tWhere <keyword> is one of\n"
    "\t\t        \t\t\"version\"\n"
    "\t\t        \t\t\"start\"\n"
    "\t\t        \t\t\"stop\"\n"
    "\t\t        \t\t\"recycle\"\n"
    "\t\t        \t\t\"reconfig\"\n"
    "\t\t        \t\t\"dumplogs [buffer | locks]\"\n"
    "\t\t        \t\t\"drain [jobmgr]\"\n"
    "\t\t        \t\t\"resume [jobmgr]\"\n"
    "\t\t        \t\t\"capture <eventname>\"\n"
    "\t\t        \t\t\"ckconfig\"\n"
    "\t\t        \t\t\"rmshm\"\n";

}  // namespace

void printShortUsage() { dprintfx(PLAIN_MESSAGE, SHORT_USAGE, "qvrctl"); }

void printLongUsage() {
    if (!silent) dprintfx(PLAIN_MESSAGE, LONG_USAGE, "qvrctl");
}

// Declared [[noreturn]], so exitCommand must not come back; callers have no path after this.
void shortUsageExit(int rc) {
    printShortUsage();
    exitCommand(rc);
}

// With `silent` set this ends with `rc` and prints nothing.
void longUsageExit(int rc) {
    printLongUsage();
    exitCommand(rc);
}
