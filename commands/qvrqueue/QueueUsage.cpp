/*
 * Prints the usage texts and ends the command where that is asked for. Two tables hold the texts
 * as message set, message number and wording, and both go through print, so the synopsis and the
 * help differ only in what is put around each entry. The long usage starts by printing the short
 * one. The tables list the same options in the same order but are not linked, so a new option
 * needs an entry in each.
 */
#include "QueueOptions.h"

#include "cmdutil/CmdUtil.h"

namespace {

struct Piece {
    int set, number;
    const char* text;
};

// The synopsis's bracketed options, in order (set 1).
const Piece OPTIONS[] = {
    {1, 49, " -?"},
    {1, 47, " -H"},
    {1, 50, " -v"},
    {1, 68, " -W"},
    {1, 55, " -l"},
    {1, 90, " -m"},
    {1, 54, " -w"},
    {1, 56, " -j joblist | joblist"},
    {1, 57, " -u userlist"},
    {1, 58, " -h hostlist"},
    {1, 60, " -f category_list"},
    {1, 61, " -r category_list"},
    {1, 194, " -S <total | user | group | class>"},
};

// The help after the synopsis; a number of 0 is a text without a catalog
// entry, printed as a format.
const Piece HELP[] = {
    {1, 62, "Options:"},
    {1, 64, " -?  Provides a short usage message."},
    {1, 63, " -H  Provides extended help information."},
    {1, 120,
     " -v  Outputs the name of the command, release number, service level,\n"
     "     service level date, and operating system used to build the command."},
    {1, 69,
     " -W  Specifies that the width of columns in tabular output will be\n"
     "     increased to fit widest entry."},
    {14, 437,
     " -l  Specifies that a long listing be generated for each job for\n"
     "     which status is requested."},
    {14, 835,
     " -m  Specifies that a medium listing without node or task information be generated for each job for\n"
     "     which status is requested."},
    {14, 812,
     " -w  Provides ZUX QRM CPU and memory statistics (real, virtual and large page)\n"
     "     for running jobs only. This option only accepts a single hostname\n"
     "     and a single step id when used in conjunction with the -h flag."},
    {1, 56, " -j joblist | joblist"},
    {14, 438,
     "     Is a blank-delimited list of job steps of the form \n"
     "     host.jobid.stepid where:\n\n"
     "     host   - name of the machine to which the job was submitted\n"
     "              (delimited by dot). Defaults to the local machine.\n"
     "     jobid  - job ID assigned to the job when it was submitted\n"
     "              using the qvsubmit command.\n"
     "     stepid - step ID assigned to the job step when it was submitted\n"
     "              using the qvsubmit command. Default is to include all\n"
     "              steps of the job."},
    {1, 57, " -u userlist"},
    {14, 439,
     "     Is a blank-delimited list of users. When used with -h option,\n"
     "     only the user's jobs monitored on the machines in the hostlist\n"
     "     are queried. When used alone, only the user's jobs monitored \n"
     "     on the schedd host are queried."},
    {1, 58, " -h hostlist"},
    {14, 440,
     "     Is a blank-delimited list of machines.\n"
     "     When used with -u option, the userlist is used to further select\n"
     "     jobs for querying."},
    {1, 60, " -f category_list"},
    {0, 0,
     "     Specifies that a listing consisting of fields specified in\n"
     "     category_list be generated for each job for which status is\n"
     "     requested. The category_list is a blank delimited list and can be\n"
     "     any combinations and permutations of the following categories:\n\n"
     "     %%jn    Job Name\n"
     "     %%sn    Step Name\n"
     "     %%id    Step ID\n"
     "     %%o     Owner\n"
     "     %%st    Status\n"
     "     %%dq    Queue Date\n"
     "     %%dd    Dispatch Date\n"
     "     %%dc    Completion Date\n"
     "     %%dh    Hold Date\n"
     "     %%cc    Completion Code\n"
     "     %%is    Virtual Image Size\n"
     "     %%jt    Job Type (serial/parallel/pvm)\n"
     "     %%nh    Number of hosts allocated to job\n"
     "     %%gl    Quiverstack Group\n"
     "     %%gu    Unix Group\n"
     "     %%a     Account Number\n"
     "     %%h     Host (First hostname if more than one host allocated to job)"},
    {1, 61, " -r category_list"},
    {14, 443,
     "     Specifies that a raw listing consisting of fields\n"
     "     specified in category_list be generated for each machine for which\n"
     "     status is requested. The supported categories of -r option are the\n"
     "     same as those associated with the -f option.\n\n"
     "     NOTE: -f, -r, -l options are mutually exclusive."},
    {1, 194, " -S <total | user | group | class>"},
};

// The text serves as a format on both paths, so a literal percent sign has to be doubled: "%%jn"
// in the category list comes out as "%jn".
void print(const Piece& p) {
    if (p.number == 0)
        dprintfx(PLAIN_MESSAGE, p.text);
    else
        dprintfx(USER_MESSAGE, p.set, p.number, p.text);
}

}  // namespace

// The option texts start with a blank and carry no brackets, so " [", " -?" and " ]" join into " [
// -? ]". No entry ends its line; the single newline comes after the last bracket.
void printShortUsage() {
    dprintfx(USER_MESSAGE, 1, 42, "Usage: %1$s", MyName);
    for (const Piece& p : OPTIONS) {
        dprintfx(USER_MESSAGE, 1, 43, " [");
        print(p);
        dprintfx(USER_MESSAGE, 1, 44, " ]");
    }
    dprintfx(PLAIN_MESSAGE, "\n");
}

void printLongUsage() {
    printShortUsage();
    // The synopsis has ended its own line, so this newline leaves an empty one before the help.
    dprintfx(PLAIN_MESSAGE, "\n");
    // Entries end without a newline, so the two added here close the line and leave one empty
    // line. Options that take a list use two entries, the heading shared with the synopsis and
    // then the description, which puts an empty line between them as well.
    for (const Piece& p : HELP) {
        print(p);
        // The raw listing's note has one more line after it.
        dprintfx(PLAIN_MESSAGE, p.set == 14 && p.number == 443 ? "\n\n\n" : "\n\n");
    }
}

// With code 0 this returns to the caller. Any other code ends the command with status 1, whatever
// its value.
void usage(int code) {
    printShortUsage();
    if (code != 0) exitCommand(1);
}

void extended_usage() {
    printLongUsage();
    exitCommand(0);
}

void optionsIncompatible(const char* option, const char* other) {
    dprintfx(USER_MESSAGE, 1, 31, "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n", MyName,
             option, other);
    usage(1);
    // usage(1) has already ended the command, but usage is not declared noreturn because usage(0)
    // does return. This call keeps the noreturn promise made in the header.
    exitCommand(1);
}
