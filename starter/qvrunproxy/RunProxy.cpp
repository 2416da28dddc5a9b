/*
 * Runs a command line through a user's shell, as that user and in an environment obtained over a
 * Unix socket. run names the program and installs the printer first, because the log file's name
 * and later messages depend on both. It then checks ids and arguments, and fetch_user_env queues
 * one query whose transaction writes the environment and user name back by reference. The name
 * selects the shell, and qvsetpenv receives user, environment and argument list together. A null
 * environment stops the run before a shell is looked up.
 */
#include "RunProxy.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QueryUserEnvOutboundTransaction.h"
#include "api/ApiProcess.h"
#include "config/AdminIdentity.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/EOTCmd.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/NetProcess.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/PrinterToFile.h"
#include "util/PrinterToStderr.h"
#include "util/QvError.h"
#include "util/ReleaseBanner.h"
#include "util/UserExec.h"
#include "util/UserLookup.h"

namespace runproxy {

namespace {

const int PROTOCOL_LEVEL = 230;
const DebugFlags LOG = 0x20002;
const DebugFlags SEVERE = 0x80000003;

string program;
// The program's printer and its mask, with a reference of its own: the
// framework's start-up sets the default printer's mask from the settings
// (or installs a log of its own), and ours is put back.
Printer* log_printer = nullptr;
DebugFlags log_mask = D_SEVERE;

// Dereferences log_printer, so makePrinter has to run first; fetch_user_env calls this whether
// ApiProcess::create returns or throws.
void restorePrinter() {
    log_printer->setFlags(log_mask);
    Printer::setDefPrinter(log_printer);
}

// The debug log, opened by openDebugLog.
class DebugLog : public PrinterToFile {
public:
    explicit DebugLog(FILE* file) : PrinterToFile(file, "debug", 1) {}
    // Ignores the name it is given: the constructor has already received an open file.
    int open(char*) override { return 0; }
};

// The log: the debug file when QV_COMMAND_DEBUG asks for it and it is safe
// to write, else standard error.
void makePrinter(bool debug) {
    FILE* file = nullptr;
    string why;
    if (debug) {
        string path;
        path.sprintf("/tmp/%s.%d", program.c_str(), (int)getpid());
        file = openDebugLog(path, why);
    }
    // The casts give both branches of the conditional one common type.
    PrinterObj* where = file != nullptr ? (PrinterObj*)new DebugLog(file)
                                        : (PrinterObj*)new PrinterToStderr("stderr");
    log_mask = debug ? D_FULLDEBUG | D_JOB | D_COMMAND | D_REFCOUNT : D_SEVERE;
    Printer* printer = new Printer(where, log_mask);
    printer->catalog("quivr.cat", program.c_str(), 0);
    printer->get_ref();
    log_printer = printer;
    Printer::setDefPrinter(printer);
    // Logged only now, once the new printer is the default, so that the reason kept in why goes to
    // standard error through it.
    if (debug && file == nullptr) dprintfx(SEVERE, "%s: The debug log stays on standard error: %s\n", program.c_str(), why.c_str());
}

// The step id names a file of the communication folder: no other folder.
bool parseOptions(int argc, char** argv, string& stepid) {
    bool error = false;
    // Silences getopt's own messages; a bad option is reported by run through the printer.
    opterr = 0;
    optind = 1;
    while (stepid.empty()) {
        // The leading + stops getopt at the first word that is not an option, which leaves the
        // command's own options alone: for "-s 42 id -u" optind ends at 3 and -u stays with id.
        // The loop also ends at the first non-empty step id, while an empty value lets it go on.
        int c = getopt(argc, argv, "+s:");
        if (c == -1) break;
        if (c == 's') {
            dprintfx(LOG, "%s: -s specified, with value = %s.\n", program.c_str(),
                     optarg != nullptr && *optarg != '\0' ? optarg : "No value specified");
            stepid = optarg != nullptr ? optarg : "";
        } else {
            error = true;
        }
    }
    if (strchr(stepid.c_str(), '/') != nullptr) error = true;
    return !error;
}

}  // namespace

FILE* openDebugLog(const string& path, string& why) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of the executed command. The mode 0600 applies only to a
    // file created here.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why.sprintf("%s cannot be opened: %s.", path.c_str(), strerror(errno));
        return nullptr;
    }
    struct stat st;
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be written even if the name is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() || st.st_nlink != 1) {
        why.sprintf("%s is not a plain file of this user with one link.", path.c_str());
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        why.sprintf("%s cannot be opened: %s.", path.c_str(), strerror(errno));
        // A failed fdopen leaves the descriptor with this function; after a successful one the
        // FILE owns it.
        close(fd);
    }
    return file;
}

void get_user_shell(string& uname, string& shell) {
    // Set before the lookup, so an unknown user or an empty shell field leaves this default in
    // place.
    shell = "/bin/sh";
    dprintfx(LOG, "User name is %s.\n", uname.c_str());
    struct passwd entry;
    char* buffer = (char*)malloc(128);
    if (getpwnam_qv(uname.c_str(), &entry, &buffer, 128) == 0 && entry.pw_shell != nullptr &&
        entry.pw_shell[0] != '\0')
        shell = entry.pw_shell;
    // Freed only after the shell has been assigned, since the fields of entry may point into this
    // buffer.
    free(buffer);
    endpwent();
}

const char** fetch_user_env(string& stepid, string& uname) {
    ApiProcess* process = nullptr;
    try {
        process = ApiProcess::create(1);
    } catch (QvError* e) {
        // The exception is thrown as a pointer, so the handler that ends it also deletes it.
        delete e;
        restorePrinter();
        return nullptr;
    }
    restorePrinter();
    if (process == nullptr || !process->hasConfiguration() || QvConfig::this_cluster == nullptr) return nullptr;
    Machine* local = NetProcess::localMachine();
    string path = QvConfig::this_cluster->get_comm_directory();
    path += "/.";
    path += stepid;
    path += "_child_sun";

    // Stays null unless the transaction decodes a whole answer, which is how a failed query
    // reaches the caller.
    const char** envp = nullptr;
    QueryUserEnvOutboundTransaction* t = new QueryUserEnvOutboundTransaction(envp, uname);
    MachineQueue* queue = new MachineStreamQueue(path.c_str());
    std::vector<uid_t> servers = {0};
    // Uid 0 is already in the list, so VarrowUid is added only when it is above zero.
    if (VarrowUid > 0) servers.push_back((uid_t)VarrowUid);
    queue->serverUids(servers);
    queue->initQueue();
    queue->enQueue(t, local);
    queue->deleteQueue();
    // The transaction refers to the local envp and to uname, so it must be finished with both
    // before this return.
    return envp;
}

string commandString(const string& command) {
    // With exec the shell is replaced by the program instead of waiting for it as a child. Other
    // commands pass unchanged, so that built-ins and PATH lookup still work.
    if (command.c_str()[0] != '/') return command;
    string text = "exec ";
    text += command;
    return text;
}

int run(int argc, char** argv) {
    const char* slash = strrchr(argv[0], '/');
    // Only the last path component is kept, because the name becomes part of the debug log's file
    // name under /tmp.
    program = slash != nullptr ? slash + 1 : argv[0];
    set_dprintf_command(program.c_str());
    makePrinter(getenv("QV_COMMAND_DEBUG") != nullptr);
    // A set-id install would run the command with ids the caller does not
    // have, on the word of whoever answers at the socket.
    if (getuid() != geteuid() || getgid() != getegid()) {
        dprintfx(SEVERE, "%s: Real and effective ids differ; the program does not run set-id.\n", program.c_str());
        return EXIT_FAILED;
    }
    // Handled before the count check, which would turn "-v" alone away with argc at 2.
    if (argc >= 2 && strcmp(argv[1], "-v") == 0) {
        printReleaseBanner(program.c_str(), PROTOCOL_LEVEL);
        return EXIT_VERSION;
    }
    if (argc < 3) {
        dprintfx(SEVERE, "%s: Not enough arguments specified.  Cannot continue!\n", program.c_str());
        return EXIT_TOO_FEW;
    }
    string stepid;
    if (!parseOptions(argc, argv, stepid)) {
        dprintfx(SEVERE, "%s: Error processing arguments.  Cannot continue!\n", program.c_str());
        return EXIT_FAILED;
    }
    string command;
    // Each word is followed by a space, so id and -u become "id -u ". The shell parses this line
    // anew.
    for (int i = optind; i < argc; i++) {
        command += argv[i];
        command += " ";
    }
    dprintfx(LOG, "%s: stepid: %s COMMAND: %s\n", program.c_str(), stepid.c_str(), command.c_str());

    string uname;
    const char** envp = fetch_user_env(stepid, uname);
    if (envp == nullptr) {
        dprintfx(SEVERE, "%s: Failed to fetch job step environment variables to run \"%s\".\n", program.c_str(),
                 command.c_str());
        return EXIT_FAILED;
    }
    string shell;
    get_user_shell(uname, shell);
    string line = commandString(command);
    // For date the list is the shell, "-c", "date " and null; with no command it is the shell
    // alone. The pointers reach into shell and line, so neither string may change before qvsetpenv
    // has used them.
    std::vector<const char*> arguments = {shell.c_str()};
    if (!line.empty()) {
        arguments.push_back("-c");
        arguments.push_back(line.c_str());
    }
    arguments.push_back(nullptr);
    dprintfx(LOG, "%s:\n", program.c_str());
    if (getenv("QV_COMMAND_DEBUG") != nullptr) {
        for (size_t i = 0; arguments[i] != nullptr; i++)
            dprintfx(LOG, "arguments[%d]=%s ", (int)i, arguments[i]);
        dprintfx(LOG, "\n");
    }
    qvsetpenv(uname.c_str(), 9, envp, arguments.data());
    // Reached only when qvsetpenv comes back, which means the command did not replace this
    // process.
    dprintfx(SEVERE, "%s: exec of \"%s\" failed.\n", program.c_str(), command.c_str());
    return EXIT_FAILED;
}

}  // namespace runproxy
