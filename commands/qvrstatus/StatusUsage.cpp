#include "StatusOptions.h"

#include "cmdutil/CmdUtil.h"

namespace {

const char* const SHORT_USAGE =
    "%1$s: Usage: qvrstatus [-?] [-H] [-v] [-W] [-d] [-R] [-M] [-l] [-a] [-e] [-f category_list] "
    "[-r category_list] [-h hostlist | hostlist] [-L {cluster | machine_group | machine}]\n";

const char* const LONG_USAGE =
    "%1$s: Usage: qvrstatus [-?] [-H] [-v] [-W] [-d] [-R] [-M] [-l] [-a] [-e] [-f category_list] "
    "[-r category_list] [-h hostlist | hostlist] [-L {cluster | machine_group | machine}]\n\n"
    "                Options:\n\n"
    "                -?  Provides a short usage message.\n\n"
    "                -H  Provides extended help information.\n\n"
    "                -v  Outputs the name of the command, release number, service level,\n"
    "                service level date, and operating system used to build the command.\n\n"
    "                -W  Specifies that the width of columns in tabular output will be\n"
    "                increased to fit widest entry.\n\n"
    "                -d  Displays the current list of regions and its region managers for\n"
    "                the cluster.\n\n"
    "                -R  Displays status of consumable resources associated with\n"
    "                selected machines.\n\n"
    "                -M  Displays status of MCMs associated with the selected machines.\n"
    "                -l  Specifies that a long listing be generated for each machine for\n"
    "                which status is requested.\n\n"
    "                -a  Displays status of the the actual physical adapters on each machine.\n\n"
    "                -L  Selects the level of detail to be displayed.\n\n"
    "                -e  Displays energy coefficients of the cluster.\n\n"
    "                -f category_list\n\n"
    "                Specifies that a short listing consisting of fields specified in\n"
    "                category list be generated for each machine for which status is\n"
    "                requested. Each category that you specify must be preceded by\n"
    "                a percent sign. This flag allows you to create a customized\n"
    "                version of the standard qvrstatus listing. The category list is a\n"
    "                blank delimited list and can be any combinations and permutations\n"
    "                of the following categories:\n\n"
    "                %%n     Machine Name\n"
    "                %%sca   Schedd Availability\n"
    "                %%sta   Startd Availability\n"
    "                %%scs   State of the schedd daemon\n"
    "                %%sts   State of the startd daemon\n"
    "                %%inq   Number of jobs in the queue that are\n"
    "                scheduled from this machine\n"
    "                %%act   Number of jobs that the schedd has dispatched\n"
    "                %%l     Berkeley one-minute load average\n"
    "                %%i     Number of seconds since keyboard or mouse\n"
    "                activity was detected\n"
    "                %%o     OpSys. Operating System\n"
    "                %%a     Arch. Hardware Architecture\n"
    "                %%v     Free virtual memory. Available swap space\n"
    "                %%d     Available disk space in Quiverstack execute directory\n"
    "                %%m     Physical memory\n"
    "                %%cpu   Number of CPUs on this machine\n"
    "                %%cm    CustomMetric\n\n"
    "                -r category_list\n\n"
    "                Specifies that a short raw listing consisting of fields\n"
    "                specified in category list be generated for each machine for which\n"
    "                status is requested. The supported categories of -r option are the\n"
    "                same as those associated with the -f option.\n\n"
    "                hostlist\n\n"
    "                Is a blank-delimited list of machine names.\n\n"
    "                NOTE: -e is mutually exclusive from all the other options.\n\n"
    "                NOTE: -l, -f, -r, -R, -M options are mutually exclusive.\n\n"
    "                NOTE: -L is mutually exclusive from -R, -F, -M, -a, -C, -P, -f, -r options.\n\n";

}  // namespace

void printShortUsage() { dprintfx(PLAIN_MESSAGE, SHORT_USAGE, MyName); }

void printLongUsage() { dprintfx(PLAIN_MESSAGE, LONG_USAGE, MyName); }

void usage(int code) {
    printShortUsage();
    exitCommand(code);
}

void extended_usage() {
    printLongUsage();
    exitCommand(0);
}

void flagIncompatibility(const char* option, const char* options) {
    dprintfx(USER_MESSAGE, 1, 32,
             "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             MyName, option, options);
    usage(1);
}
