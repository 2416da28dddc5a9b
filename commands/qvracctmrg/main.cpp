// qvracctmrg: merges the job (or, with -R, reservation) history files of
// the job-queue daemons of a set of machines into one global history file.
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/AcctMrgCommand.h"
#include "api/ApiProcess.h"
#include "api/ClusterHostNames.h"
#include "cmdutil/CmdUtil.h"
#include "config/Configuration.h"
#include "util/QvError.h"

namespace {

const char* const NAME = "qvracctmrg";

void printShortUsage() {
    dprintfx(USER_MESSAGE, 3, 1, "%1$s: Usage: qvracctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>] \n", NAME);
}

void printLongUsage() {
    dprintfx(USER_MESSAGE, 3, 8,
             "%1$s: Usage: qvracctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>]\n\nOptions:\n\n"
             " -?  Provides a short usage message.\n\n -H  Provides extended help information.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -R  Collect reservation history rather than job history.\n\n -h  <hostlist>\n\n"
             "     Specifies a blank delimited list of machines from which to collect data.\n"
             "     The default is all machines in the Quiverstack cluster.\n\n -d  <directory>\n\n"
             "     Specifies the directory to hold the new global history file. If not\n"
             "     specified, the directory specified in the GLOBAL_HISTORY keyword in the\n"
             "     configuration file is used.\n\n"
             "qvracctmrg merges individual machine history files together into a single\n"
             "history file named globalhist.YYYYMMDDHHmm or, if -R is used,\n"
             "reservation_globalhist.YYYYMMDDHHmm. By default, it collects data from\n"
             "all the machines identified in the administration file. To override the\n"
             "default, specify a machine or a list of machines using the -h flag.\n\n",
             NAME);
}

// The group is read afresh from the process's configuration. A null process or a null
// configuration gives an empty group name, so the message is still printed.
void vorskRefusal(const char* method) {
    std::shared_ptr<const Configuration> config =
        ApiProcess::theApiProcess ? ApiProcess::theApiProcess->configuration() : nullptr;
    string group = config ? config->text("SEC_ADMIN_GROUP") : string();
    dprintfx(USER_MESSAGE, 8, 35,
             "%1$s: 2512-193 %2$s is enabled for this Quiverstack cluster. Only members of the %3$s group %4$s are "
             "permitted to issue this command.\n",
             NAME, method, method, group.c_str());
}

// Turns the outcome that sendTransaction leaves in command into a message for host. It reads the
// command's fields as they stand, so main calls it straight after that host's transfer and before
// the next one starts.
void report(const AcctMrgCommand& command, const std::string& host) {
    const char* h = host.c_str();
    switch (command.transactionReturnCode) {
    case AcctMrgCommand::TRANSFERRED:
        dprintfx(USER_MESSAGE, 3, 9, "%1$s: History transferred successfully from %2$s (%3$ld bytes)\n", NAME, h,
                 (long)command.bytesXfer);
        break;
    case AcctMrgCommand::NOT_SENT:
        dprintfx(USER_MESSAGE, 1, 13, "%1$s: 2512-017 Command transmission to Quivr_schedd on host %2$s failed.\n",
                 NAME, h);
        break;
    case AcctMrgCommand::NO_SPACE:
        dprintfx(USER_MESSAGE, 3, 5,
                 "%1$s: 2512-150 Not enough available filesystem space for %2$s. Transfer from %3$s aborted.\n", NAME,
                 command.historyFile.c_str(), h);
        break;
    case AcctMrgCommand::EMPTY:
        dprintfx(USER_MESSAGE, 3, 3, "%1$s: History file has a length of 0 on host %2$s.\n", NAME, h);
        break;
    case AcctMrgCommand::NO_FILE:
        dprintfx(USER_MESSAGE, 3, 2, "%1$s: No history file is available on host %2$s.\n", NAME, h);
        break;
    case AcctMrgCommand::RECEIVE_FAILED:
        dprintfx(USER_MESSAGE, 3, 6, "%1$s: Error receiving history file from %2$s.\n", NAME, h);
        break;
    // Prints the same text as RECEIVE_FAILED and then a second message with the reason: the group
    // whose members may run the command.
    case AcctMrgCommand::NOT_ADMINISTRATOR:
        dprintfx(USER_MESSAGE, 3, 6, "%1$s: Error receiving history file from %2$s.\n", NAME, h);
        vorskRefusal("VORSK");
        break;
    // A code without a case of its own is reported as a failed connection.
    default:
        dprintfx(USER_MESSAGE, 1, 16, "%1$s: 2512-021 Cannot connect to Quivr_schedd on host %2$s.\n", NAME, h);
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CommandDescription description = {NAME, "quivr.cat", "", printShortUsage, printLongUsage, nullptr};
    startCommand(description, argc, argv);
    exitOnAnyUsageRequest(argc, argv, printShortUsage);

    bool reservation = false;
    bool have_hosts = false;
    std::vector<std::string> hosts;
    std::string directory;
    bool have_directory = false;
    // Silences getopt's own error text, so a bad option is answered by the short usage alone.
    opterr = 0;
    optind = 1;
    int c;
    // The leading + makes glibc's getopt stop at the first word that is no option instead of
    // moving such words to the end; the -h case takes its extra hosts from argv[optind] and
    // depends on the order as typed. Both -? and an unknown option come back as '?' and reach
    // default.
    while ((c = getopt(argc, argv, "+H?vRh:d:")) != -1) {
        switch (c) {
        case 'H':
            printLongUsage();
            exitCommand(0);
        case 'v':
            printVersion();
            exitCommand(0);
        case 'R': reservation = true; break;
        // getopt hands over the first host and the loop takes the rest. With "-h a b -R c", optarg
        // is a, the loop adds b and stops at -R, getopt then returns R, and c is left over, so the
        // check after the option loop ends the command with status 1. A second -h adds to the same
        // list.
        case 'h':
            have_hosts = true;
            hosts.push_back(optarg);
            // The list goes on to the first word that is empty or an option.
            while (optind < argc && argv[optind][0] != '\0' && argv[optind][0] != '-') hosts.push_back(argv[optind++]);
            break;
        case 'd':
            directory = optarg;
            have_directory = true;
            break;
        default:
            printShortUsage();
            exitCommand(1);
        }
    }
    if (optind < argc) {
        printShortUsage();
        exitCommand(1);
    }

    try {
        // What the constructor prints goes to standard error, later messages to standard output.
        // If the constructor throws, the catch block makes the switch back.
        useStderrPrinter();
        AcctMrgCommand command(NAME, reservation);
        useStdoutPrinter();
        std::shared_ptr<const Configuration> config = command.theApiProcess->configuration();
        // The method's name matches in upper or lower case. A null configuration skips this test.
        if (config && strcasecmp(config->text("SECURITY_METHOD").c_str(), "VORSK") == 0 &&
            config->text("SEC_ADMIN_GROUP").empty()) {
            dprintfx(USER_MESSAGE, 8, 34,
                     "%1$s: 2512-191 %2$s is enabled for this Quiverstack cluster. The %3$s keyword of the "
                     "configuration file must be assigned a value.\n",
                     NAME, "VORSK", "SEC_ADMIN_GROUP");
            exitCommand(1);
        }
        switch (command.verifyConfig()) {
        case -1: dprintfx(USER_MESSAGE, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n", NAME); exitCommand(1);
        case -2:
            dprintfx(PLAIN_MESSAGE,
                     "%1$s: 2512-007 QUIVR_ADMIN not specified in configuration file!\nNo administrator commands are "
                     "permitted.\n",
                     NAME);
            exitCommand(1);
        default: break;
        }
        // -d wins over the directory the command already holds. An empty one, as from -d "",
        // replaces it too and so ends at the next test.
        if (have_directory) command.directory = directory.c_str();
        if (command.directory.empty()) {
            dprintfx(USER_MESSAGE, 3, 7,
                     "%1$s: 2512-152 GLOBAL_HISTORY is not specified in config file\nand user did not specify output "
                     "directory.\n",
                     NAME);
            exitCommand(1);
        }
        std::vector<std::string> targets;
        if (have_hosts) {
            for (const std::string& h : hosts) {
                string full = h.c_str();
                formFullHostname(full);
                targets.push_back(full.c_str());
            }
        } else {
            std::vector<string> names;
            // Only a negative result is an error. With an empty list the transfer loop runs zero
            // times and the command ends with status 0.
            if (getClusterMachineNamesFromResd(names) < 0) {
                dprintfx(USER_MESSAGE, 1, 18, "%1$s: 2512-024 Error occurred getting cluster hostnames.\n", NAME);
                exitCommand(1);
            }
            for (const string& n : names) targets.push_back(n.c_str());
        }
        // Called once, after the directory is settled and before the first transfer, so that the
        // hosts of one run share one file name.
        command.buildFileName();
        // A host whose transfer fails is reported and the loop moves on, with the exit status
        // still 0. A QvError thrown here ends the run with the remaining hosts untried.
        for (const std::string& host : targets) {
            command.sendTransaction(QV_SCHEDD, host.c_str());
            report(command, host);
        }
    } catch (QvError* error) {
        // The throw may have come while the standard error printer was set, so standard output is
        // chosen again first. The error arrives as a pointer owned here, hence the delete.
        useStdoutPrinter();
        error->explain(D_ALWAYS);
        delete error;
        exitCommand(1);
    }
    exitCommand(0);
}
