// qvrctl: starts the system on machines and controls their masters. One
// keyword, applied to the local machine, one named machine (-h) or every
// machine of the cluster (-g). Every program it runs is run from an
// argument vector and waited for; no shell of this machine reads a word.
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "CtlUsage.h"
#include "RemoteLines.h"
#include "api/ApiProcess.h"
#include "api/ClusterHostNames.h"
#include "api/ControlCommand.h"
#include "cmdutil/CmdUtil.h"
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/ShmConfigurationReader.h"
#include "fwork/Machine.h"
#include "job/CtlParms.h"
#include "job/CtlType.h"

namespace {

const char* const NAME = "qvrctl";
// In milliseconds; pause100 multiplies by 1000 because usleep counts microseconds.
const int PAUSE_MS = 100;

// The run's state, as the command line and the configuration left it.
struct Run {
    // The keyword as typed, used in messages and by verify's test for "start"; the dispatch goes
    // by `type` instead.
    std::string keyword;
    std::vector<std::string> keyword_words;  // the keyword and the words after it
    // Taken from the parsed CtlParms; -1 until main has accepted the keyword.
    int type = -1;
    // Set by -g. main clears it again for ckconfig, which then acts on one target.
    bool global = false;
    // The default remote shell; chooseRemoteShell replaces it when the configuration names an
    // existing file.
    std::string rsh_cmd = "/usr/bin/rsh";
    std::string local_host;
    // Created after the command line is parsed. The local rmshm path in main exits before that, so
    // it must not use this pointer.
    std::unique_ptr<ControlCommand> command;
    // May be null, so configuredText, startOn and fromDatabase test it before use.
    std::shared_ptr<const Configuration> config;
    // Raised by noMachineObject and controlOrderOn. After the loop over the targets, main exits
    // with 1 when it is above 0.
    int failures = 0;
};
Run run;

void pause100() { usleep(PAUSE_MS * 1000); }

// Without a configuration every keyword reads as "", so callers handle a missing configuration and
// an unset keyword alike.
std::string configuredText(const char* keyword) {
    return run.config ? std::string(run.config->text(keyword).c_str()) : std::string();
}

std::string configurator() { return ShmConfigurationReader::configuratorProgram().c_str(); }

void notStarting(const std::string& host) {
    dprintfx(USER_MESSAGE, 8, 6, "%s: Not starting Quiverstack on %s.\n", NAME, host.c_str());
}

void sent(const std::string& host) {
    if (!silent)
        dprintfx(USER_MESSAGE, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", NAME, run.keyword.c_str(),
                 host.c_str());
}

// Prints the error and counts a failure but does not end the run: actOn goes on to the next host,
// while main exits by itself after a bad -h name.
void noMachineObject(const std::string& host) {
    dprintfx(USER_MESSAGE, 8, 14, "%1$s: 2512-188 Error allocating machine object for %2$s.\n", NAME,
             host.c_str());
    run.failures++;
}

// The remote form of `words` on `host`: the remote shell, the host, "-n"
// unless `no_input` is false, and the words as one quoted line.
std::vector<std::string> remote(const std::string& host, const std::vector<std::string>& words, bool no_input = true) {
    // With the default shell, host hostB and the words /opt/qv/bin/qvrctl and start, this gives
    // four arguments: /usr/bin/rsh, hostB, -n and '/opt/qv/bin/qvrctl' 'start'. The quoted line
    // stays one argument, so only the remote side splits it into words.
    std::vector<std::string> argv = {run.rsh_cmd, host};
    if (no_input) argv.push_back("-n");
    argv.push_back(remoteLine(words));
    return argv;
}

// Names are compared with Machine::nameCompare, where 0 means equal, not byte by byte. Without a
// cluster no host counts as listed.
bool inMachineList(const std::string& host) {
    if (QvConfig::this_cluster == nullptr) return false;
    for (const string& name : QvConfig::this_cluster->get_machine_list())
        if (Machine::nameCompare(name.c_str(), host.c_str()) == 0) return true;
    return false;
}

// A start takes one of two ways: on this machine the master program is run directly, on another
// one qvrctl is run there through the remote shell and does the local start itself.
void startOn(const std::string& host) {
    // With MACHINE_AUTHENTICATE on, a host needs both a machine object and a place in the
    // cluster's machine list before anything is run for it. Without a configuration the check is
    // skipped.
    bool restricted = run.config && run.config->boolean("MACHINE_AUTHENTICATE");
    if (restricted) {
        Machine* machine = Machine::get_machine(host.c_str());
        if (machine == nullptr) {
            noMachineObject(host);
            return;
        }
        if (!inMachineList(host)) {
            dprintfx(USER_MESSAGE, 8, 5, "%s: Host name %s not in machine list.\n", NAME, host.c_str());
            notStarting(host);
            return;
        }
    }
    int status = 0;
    if (Machine::nameCompare(host.c_str(), run.local_host.c_str()) != 0) {
        // The remote qvrctl acts on its own machine: no -g or -h goes.
        std::vector<std::string> words = {configuredText("BIN") + "/qvrctl"};
        if (silent) words.push_back("-q");
        // The whole keyword list goes along, so words that follow the keyword reach the remote
        // qvrctl too.
        words.insert(words.end(), run.keyword_words.begin(), run.keyword_words.end());
        if (runAndWait(remote(host, words), &status) != 0) notStarting(host);
        // Spaces out successive remote starts when -g walks through many machines.
        pause100();
        return;
    }
    if (!silent)
        dprintfx(USER_MESSAGE, 8, 2, "%1$s: Attempting to start Quiverstack on host %2$s\n", NAME, host.c_str());
    // Builds the master's arguments in a fixed order. A quiet drained start with
    // MASTER_COREDUMP_DIR set to /var/core runs the master with -q -d -C /var/core; a plain start
    // with no directory set passes no options.
    std::vector<std::string> argv = {run.command->masterExecutable.c_str()};
    if (silent) argv.push_back("-q");
    if (run.type == BOOTDRAINED) argv.push_back("-d");
    for (const std::string& w : coreDumpWords(configuredText("MASTER_COREDUMP_DIR"))) argv.push_back(w);
    if (runAndWait(argv, &status) != 0) notStarting(host);
}

// version and ckconfig: the master program with its option, here or on
// `host` through the remote shell with the caller's LANG.
void masterOptionOn(const std::string& host, const char* option) {
    std::string master = run.command->masterExecutable.c_str();
    int status = 0;
    // The local name is compared exactly here, unlike in startOn. It matches for the default
    // target because main copies that target from run.local_host.
    if (host == run.local_host) {
        runAndWait({master, option}, &status);
        return;
    }
    std::vector<std::string> words;
    std::string lang = langWord(getenv("LANG"));
    if (!lang.empty()) words.push_back(lang);
    words.push_back(master);
    words.push_back(option);
    runAndWait(remote(host, words), &status);
}

// The false argument leaves out -n, so the remote shell's input is not redirected from /dev/null
// as it is for the other remote runs.
void removeSegmentOn(const std::string& host) {
    int status = 0;
    if (host == run.local_host) runAndWait({configurator(), "-d"}, &status);
    else runAndWait(remote(host, {configurator(), "-d"}, false), &status);
}

// Sends the order to the master on `host` and reads the outcome from two places: the return value,
// where 0 is a failure, and command.transactionReturnCode, where any non-zero value is one.
void controlOrderOn(const std::string& host, CtlParms* parms) {
    ControlCommand& command = *run.command;
    int rc = command.sendTransaction(parms, QV_MASTER, host.c_str());
    bool vorsk = strcasecmp(configuredText("SECURITY_METHOD").c_str(), "VORSK") == 0;
    // Tested before the general error so that a refusal for lack of permission gets its own
    // message. Which message depends on SECURITY_METHOD, compared without regard to case.
    if (command.transactionReturnCode == -3) {
        if (vorsk)
            dprintfx(USER_MESSAGE, 8, 35,
                     "%1$s: 2512-193 %2$s is enabled for this Quiverstack cluster. Only members of the %3$s group %4$s "
                     "are permitted to issue this command.\n",
                     NAME, "VORSK", "UNIX", configuredText("SEC_ADMIN_GROUP").c_str());
        else
            dprintfx(USER_MESSAGE, 1, 19,
                     "%1$s: 2512-025 Only the Quiverstack administrator is permitted to issue this command.\n", NAME);
        run.failures++;
        // The same ControlCommand serves the next host, whose outcome would be judged by this
        // host's code if it were not cleared.
        command.transactionReturnCode = 0;
    } else if (rc == 0 || command.transactionReturnCode != 0) {
        dprintfx(USER_MESSAGE, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n", NAME,
                 run.keyword.c_str(), host.c_str());
        run.failures++;
        command.transactionReturnCode = 0;
    } else {
        sent(host);
    }
    // The pause follows these two orders whether or not the send succeeded.
    if (run.type == RECYCLE || run.type == REREAD_CONFIG) pause100();
}

void actOn(const std::string& host, CtlParms* parms) {
    // A name that is no machine name never reaches a command line.
    if (!isMachineName(host.c_str())) {
        noMachineObject(host);
        return;
    }
    // Starts, version, ckconfig and rmshm run programs; the remaining keywords go to the master as
    // a transaction carrying `parms`.
    switch (run.type) {
    case BOOT:
    case BOOTDRAINED: startOn(host); break;
    case VERSION: masterOptionOn(host, "-E"); break;
    case CKCONFIG: masterOptionOn(host, "-c"); break;
    case RMSHM: removeSegmentOn(host); break;
    default: controlOrderOn(host, parms); break;
    }
}

// The configurator run on one registered host: 0 or -1, its start result.
int execCommand(const std::string& host, const std::vector<std::string>& command) {
    int status = 0;
    if (host == run.local_host) {
        runAndWait(command, &status);
        sent(host);
        return 0;
    }
    std::vector<std::string> argv = remote(host, command);
    dprintfx(D_FULLDEBUG, "Sending %s(%s) command to node %s\n", run.keyword.c_str(), argv.back().c_str(),
             host.c_str());
    // Two separate results: `started` tells whether the remote shell could be run, `status` how it
    // ended. Either one being non-zero prints the message, but only `started` is returned.
    int started = runAndWait(argv, &status);
    if (started != 0 || status != 0)
        dprintfx(PLAIN_MESSAGE, "%s: Unable to reach host %s.\n", NAME, host.c_str());
    else
        sent(host);
    return started;
}

// Applies the keyword by running the configurator on hosts instead of sending orders to masters.
// main takes this way when the configuration comes from a database or a server.
int reconfigureRegisteredHosts(const std::string& host) {
    std::vector<std::string> command = {configurator()};
    switch (run.type) {
    case REREAD_CONFIG: command.insert(command.end(), {"-u", "reconfig"}); break;
    case RECYCLE: command.insert(command.end(), {"-u", "recycle"}); break;
    case RMSHM: command.push_back("-d"); break;
    // main calls this for four keywords only, so the default case is shutdown.
    default: command.insert(command.end(), {"-u", "stop"}); break;
    }
    // Without -g only the given host is handled, and a name that is no machine name returns -1
    // before any program is run.
    if (!run.global) {
        if (!isMachineName(host.c_str())) {
            noMachineObject(host);
            return -1;
        }
        return execCommand(host, command);
    }
    std::vector<string> hosts;
    // A count of 0 or less is only logged. With no names in `hosts` the loop does nothing and the
    // result is 0.
    int count = getRegisteredHostNames(hosts);
    if (count <= 0)
        dprintfx(D_FULLDEBUG, "%s No registered hosts were found in the database\n", __func__);
    else
        dprintfx(D_FULLDEBUG, "%s Received %d registered hosts from the database\n", __func__, count);
    int result = 0;
    for (const string& h : hosts) {
        if (!isMachineName(h.c_str())) {
            noMachineObject(h.c_str());
            continue;
        }
        int rc = execCommand(h.c_str(), command);
        // Keeps the last non-zero result, so a later host that succeeds does not hide an earlier
        // failure.
        if (rc != 0) result = rc;
    }
    return result;
}

// An empty handler rather than SIG_IGN: a caught signal returns to its default action on exec,
// while an ignored one stays ignored. This program survives the interrupt, and the programs it
// runs can still be stopped by it.
void ignoreInterrupt(int) {}

void catchInterrupt() {
    struct sigaction action;
    // The zeroed sa_flags leave SA_RESTART off, so a blocking system call may return early with
    // EINTR when the interrupt arrives.
    memset(&action, 0, sizeof action);
    action.sa_handler = ignoreInterrupt;
    sigfillset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void optionConflict(const char* option, const char* other) {
    dprintfx(USER_MESSAGE, 1, 32, "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             NAME, option, other);
    shortUsageExit(1);
}

// Applies only when SECURITY_METHOD is VORSK. Both group keywords then need a value, and the first
// empty one ends the program with status 1.
void checkSecurityGroups() {
    if (strcasecmp(configuredText("SECURITY_METHOD").c_str(), "VORSK") != 0) return;
    for (const char* keyword : {"SEC_ADMIN_GROUP", "SEC_SERVICES_GROUP"}) {
        if (!configuredText(keyword).empty()) continue;
        dprintfx(USER_MESSAGE, 8, 34,
                 "%1$s: 2512-191 %2$s is enabled for this Quiverstack cluster. The %3$s keyword of the configuration "
                 "file must be assigned a value.\n",
                 NAME, "VORSK", keyword);
        exitCommand(1);
    }
}

// Returns only when the command may go on: on 0, or on -3 for "start". Every other result leads to
// exitCommand(1), and codes without a case of their own get there with no message from here.
void verify() {
    int rc = run.command->verifyConfig();
    switch (rc) {
    case 0: return;
    case -3:
        // The test is on the word typed, so other keywords that begin a start are still refused on
        // -3.
        if (run.keyword == "start") return;
        dprintfx(USER_MESSAGE, 1, 19, "%1$s: 2512-025 Only the Quiverstack administrator is permitted to issue this command.\n",
                 NAME);
        break;
    case -1: dprintfx(USER_MESSAGE, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n", NAME); break;
    case -2:
        // Its catalog number is taken by another message of the catalog.
        dprintfx(PLAIN_MESSAGE,
                 "%1$s: 2512-007 QUIVR_ADMIN not specified in configuration file!\nNo administrator commands are permitted.\n",
                 NAME);
        break;
    case -8:
        dprintfx(USER_MESSAGE, 1, 27, "%1$s: 2512-034 File %2$s not found.\n", NAME,
                 run.command->missingFile().c_str());
        break;
    default: break;
    }
    exitCommand(1);
}

void chooseRemoteShell() {
    std::string value = configuredText("QV_RSH_COMMAND");
    // An empty value or the word "default" keeps /usr/bin/rsh.
    if (value.empty() || value == "default") return;
    struct stat st;
    // The whole value is taken as one path. A value with options, such as "/usr/bin/ssh -q", would
    // be looked up as a file of that full name and end the program.
    if (stat(value.c_str(), &st) != 0) {
        dprintfx(USER_MESSAGE, 27, 182,
                 "%1$s: 2512-629 The configuration keyword %2$s is set to \"%3$s\".  However, \"%4$s\" is not found on "
                 "the system.  Please verify that the full path name of the executable is specified.\n",
                 NAME, "QV_RSH_COMMAND", value.c_str(), value.c_str());
        exitCommand(1);
    }
    run.rsh_cmd = value;
}

// Either flag is enough. Without a configuration the answer is no, and main goes on to the
// masters.
bool fromDatabase() {
    if (!run.config) return false;
    int flags = run.config->master()._flags;
    return (flags & (MasterConfigData::SOURCE_IS_DB | MasterConfigData::SOURCE_IS_SERVER)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandDescription description = {NAME, "quivr.cat", "", printShortUsage, printLongUsage, nullptr};
    startCommand(description, argc, argv);

    std::string host;
    bool have_host = false;
    // Keeps getopt from printing its own errors; an unknown letter arrives as '?' and ends in the
    // short usage.
    opterr = 0;
    optind = 1;
    int c;
    // Options end at the keyword: the words after it are its own.
    while ((c = getopt(argc, argv, "+h:avgqs?H")) != -1) {
        switch (c) {
        // There is no break here, so longUsageExit must not return; control would otherwise run on
        // into the version case.
        case 'H': longUsageExit(0);
        case 'v':
            printVersion();
            exitCommand(0);
        case 'q': silent = 1; break;
        case 'g':
            // The conflict is tested under both letters, so it is found whichever of -g and -h
            // comes first.
            if (have_host) optionConflict("-g", "-h");
            run.global = true;
            break;
        case 'h':
            if (run.global) optionConflict("-h", "-g");
            host = optarg;
            have_host = true;
            break;
        // These two letters are in the option string, yet they end in the long usage with status
        // 1, while unknown letters give the short usage with 0.
        case 'a':
        case 's': longUsageExit(1);
        default: shortUsageExit(0);
        }
    }
    if (optind >= argc) longUsageExit(1);
    // Options must stand before the keyword: "qvrctl start -g" ends here in the long usage.
    for (int i = optind; i < argc; i++)
        if (argv[i][0] == '-') longUsageExit(1);

    run.keyword = argv[optind];
    for (int i = optind; i < argc; i++) run.keyword_words.push_back(argv[i]);
    CtlParms* parms = new CtlParms(CMD_FROM_USER);
    // Paired with the rel_ref calls on the normal ways out below.
    parms->get_ref("qvrctl");
    switch (parms->setResmgrCtlParms(argc, argv, optind)) {
    case 0: break;
    case -2:
        dprintfx(USER_MESSAGE, 8, 12, "%1$s: 2512-185 No event name specified for capture. Command was not sent.\n", NAME);
        longUsageExit(1);
    case -3:
        dprintfx(USER_MESSAGE, 1, 33, "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n",
                 NAME, argv[optind + 1], "dumplogs");
        longUsageExit(1);
    default:
        dprintfx(USER_MESSAGE, 8, 9, "%1$s: 2512-182 The keyword %2$s is not valid.\n", NAME, run.keyword.c_str());
        longUsageExit(1);
    }
    run.type = parms->command_type;

    // Set before the ControlCommand is built and the configuration fetched. Start and recycle set
    // both flags, reconfig only the second, and a drained start neither.
    QvConfig::configurator_startup = run.type == BOOT || run.type == RECYCLE;
    QvConfig::configurator_force_parse = run.type == BOOT || run.type == RECYCLE || run.type == REREAD_CONFIG;

    // With neither -g nor -h, rmshm is done before a ControlCommand exists, so it needs neither a
    // configuration nor the checks in verify.
    if (run.type == RMSHM && !run.global && !have_host) {
        // The configurator decides who may remove the segment; its status
        // is the command's.
        int status = 1;
        // The configurator's own status is passed on; if it could not be run, the status is 1.
        if (runAndWait({configurator(), "-d"}, &status) != 0) status = 1;
        exitCommand(status);
    }

    // Messages printed while the ControlCommand is being built go to standard error, later ones to
    // standard output.
    useStderrPrinter();
    run.command.reset(new ControlCommand(NAME));
    useStdoutPrinter();
    run.config = run.command->theApiProcess->configuration();

    checkSecurityGroups();
    verify();

    run.local_host = run.command->theApiProcess->myHostName().c_str();
    std::string target = run.local_host;
    if (have_host) {
        // The name is checked before it is expanded to its full form and before it can reach a
        // command line.
        if (!isMachineName(host.c_str())) {
            noMachineObject(host);
            exitCommand(1);
        }
        string full = host.c_str();
        formFullHostname(full);
        target = full.c_str();
        set_ptp_hostlist({full});
    }
    // ckconfig does not go to the whole cluster. After the message the run goes on with one
    // target, which is this machine, since -g excludes -h.
    if (run.global && run.type == CKCONFIG) {
        dprintfx(USER_MESSAGE, 1, 33, "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n",
                 NAME, "ckconfig", "-g");
        run.global = false;
    }

    chooseRemoteShell();

    // These four keywords leave here with the configurator's result; the target list below is then
    // not used.
    if ((run.type == SHUTDOWN || run.type == RECYCLE || run.type == REREAD_CONFIG || run.type == RMSHM) &&
        fromDatabase()) {
        int rc = reconfigureRegisteredHosts(target);
        parms->rel_ref("qvrctl");
        exitCommand(rc);
    }

    std::vector<std::string> targets;
    if (run.global) {
        std::vector<string> names;
        // Only a negative result is an error. An empty list passes and ends the run with status 0
        // below.
        if (getClusterMachineNamesFromResd(names) < 0) {
            dprintfx(USER_MESSAGE, 1, 18, "%1$s: 2512-024 Error occurred getting cluster hostnames.\n", NAME);
            exitCommand(1);
        }
        for (const string& n : names) targets.push_back(n.c_str());
    } else {
        targets.push_back(target);
    }
    if (targets.empty()) exitCommand(0);

    // Starts and version keep the default action, so an interrupt ends qvrctl itself; for the
    // other keywords the loop over the hosts survives it.
    if (run.type != BOOT && run.type != VERSION && run.type != BOOTDRAINED) catchInterrupt();
    // Hosts are handled one after another, and a failure on one does not keep the rest from being
    // tried.
    for (const std::string& h : targets) actOn(h, parms);
    parms->rel_ref("qvrctl");
    exitCommand(run.failures > 0 ? 1 : 0);
}
