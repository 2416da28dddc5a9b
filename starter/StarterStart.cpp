// The starter's start-up: its command line, its configuration checks, its
// identity and the order in which it reaches its start daemon.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AvailableStarterOutboundTransaction.h"
#include "SendJobStepOutboundTransaction.h"
#include "Starter.h"
#include "StarterStep.h"
#include "config/AdminIdentity.h"
#include "config/Configuration.h"
#include "job/Job.h"
#include "thread/SingleThread.h"
#include "util/Dprintf.h"
#include "util/InheritedDescriptors.h"
#include "util/LocalMailer.h"
#include "util/Printer.h"
#include "util/ProcessCredentials.h"
#include "util/ReleaseBanner.h"
#include "util/TextFunctions.h"
#include "util/UserLookup.h"

// The program name is set before the options are parsed, because usage and printVersion print it.
// A nonzero result of the base class is returned at once, before the command table is filled.
int Starter::initialize(int argc, char** argv) {
    closeInheritedDescriptors();
    if (argc > 0 && argv[0] != nullptr) {
        const char* slash = strrchr(argv[0], '/');
        program_name = slash ? slash + 1 : argv[0];
    }
    // A session of its own takes the starter out of the start daemon's process group. The parent
    // stays the same, so the later getppid checks still work.
    setsid();
    // Every file the starter creates names its own mode.
    umask(0);
    parseOptions(argc, argv);
    int rc = QvSingleNetProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    fillCommandTable();
    return 0;
}

// Options are two characters long with the value in the next word: "-p 231" is taken, while
// "-p231" ends in usage. Words without a leading dash are skipped. A value option that comes last
// is ignored, and the word after one is taken as its value even when it starts with a dash.
void Starter::parseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '-') continue;
        if (strlen(arg) != 2) usage();
        bool more = i + 1 < argc;
        switch (arg[1]) {
        case 'p':
            if (more) passed_protocol = argv[++i];
            break;
        case 'c':
            if (more) {
                comm_directory = argv[++i];
                comm_passed = true;
            }
            break;
        case 'f':
            if (more) qv_freezer_dir = argv[++i];
            break;
        case 's':
            if (more) step_id_arg = argv[++i];
            break;
        case 'r': _mode = RECOVERY; break;
        case 'C':
            if (more) setCoreDirectory(argv[++i]);
            break;
        case 'v': printVersion(); break;
        default: usage();
        }
    }
}

void Starter::printVersion() {
    printReleaseBanner(program_name.c_str(), PROTOCOL_LEVEL);
    ::exit(EXIT_VERSION_ONLY);
}

void Starter::usage() {
    dprintfx(D_ALWAYS | D_NOHEADER, "Usage: %s [-p int] [-v] [-c <directory>]\n", program_name.c_str());
    ::exit(EXIT_USAGE);
}

// The step factory is installed and the parameters are read first. The protocol and folder checks
// can end the process, so they come before the orphan timer and the start-up line. The timer is
// armed only when no step id was passed, since only then does the starter wait for work.
void Starter::config() {
    Step::install(StarterStep::createStarterStep);
    init_params();
    setCoreDumpHandlers();
    checkProtocol();
    checkCommDirectory();
    afs_SetPag();
    if (step_id_arg.empty()) enableOrphanTimer();
    dprintfx(D_ALWAYS, "%s ********** STARTER starting up ***********\n", step_id.c_str());
}

// A missing version, one that is not a number and a number other than STARTER_PROTOCOL each end
// the process with an exit code of their own, so the parent can tell them apart.
void Starter::checkProtocol() {
    if (passed_protocol.empty()) {
        dprintfx(D_ALWAYS, "Startd protocol version was not passed. Exiting\n");
        ::exit(EXIT_NO_PROTOCOL);
    }
    dprintfx(D_JOB, "Startd protocol version \"%s\" passed.\n", passed_protocol.c_str());
    int value = 0;
    if (atoi32x(passed_protocol.c_str(), &value) != 0) {
        dprintfx(D_ALWAYS, "Non-numeric startd protocol version\"%s\" was passed. Exiting\n",
                 passed_protocol.c_str());
        ::exit(EXIT_INVALID_PROTOCOL);
    }
    if (value != STARTER_PROTOCOL) {
        dprintfx(D_ALWAYS,
                 "Startd protocol version \"%s\" does not match starter protocol version \"%d\". "
                 "Exiting\n",
                 passed_protocol.c_str(), STARTER_PROTOCOL);
        ::exit(EXIT_INCORRECT_PROTOCOL);
    }
}

void Starter::checkCommDirectory() {
    // Only a -c value is compared: without one the configured folder is used.
    if (!comm_passed || comm_directory.empty()) return;
    dprintfx(D_JOB, "Startd communication directory \"%s\" passed.\n", comm_directory.c_str());
    // The two texts are compared as they stand, with no path clean-up here: "/tmp/" passed against
    // a configured "/tmp" counts as a mismatch.
    if (comm_directory == configuredCommDirectory()) return;
    reportCommDirError();
    dprintfx(D_ALWAYS, "Starter exiting\n");
    ::exit(EXIT_INCORRECT_COMM_DIR);
}

// Writes the same three messages to the log and to a mail for the administrators. The log lines do
// not depend on the mail.
void Starter::reportCommDirError() {
    dprintfx(D_JOB, "Reporting communication directory inconsistency to administrators.\n");
    string recipients;
    std::shared_ptr<const Configuration> current = configuration();
    // The names are joined with a space after each, so "a" and "b" give "a b ". Without a
    // configuration the list stays empty.
    if (current)
        for (const string& name : current->list("QUIVR_ADMIN")) {
            recipients += name;
            recipients += " ";
        }
    LocalMailer mail;
    // Kept for the end: the lines are appended either way, but the mail is sent only when
    // initialize returned 0.
    bool sendable = mail.initialize(recipients, string(), string("Quiverstack Problem\n")) == 0;
    string host = myHostName();
    string configured = configuredCommDirectory();
    string line;
    line.sprintf("The communication directory, \"%s\",  in use by startd on \"%s\", is inconsistent "
                 "with the communication directory, \"%s\", specified by the \"COMM\" keyword in the "
                 "configuration file.\n",
                 comm_directory.c_str(), host.c_str(), configured.c_str());
    // The finished text goes through "%s", because a percent sign in a folder or host name would
    // otherwise be read as a format.
    dprintfx(D_ALWAYS, "%s", line.c_str());
    mail.append_line("%s", line.c_str());
    line.sprintf("Starter processes cannot run on %s with this inconsistency.\n", host.c_str());
    dprintfx(D_ALWAYS, "%s", line.c_str());
    mail.append_line("%s", line.c_str());
    line.sprintf("Either the \"COMM\" keyword in the configuration file must be changed, or "
                 "Quiverstack must be recycled on %s\n",
                 host.c_str());
    dprintfx(D_ALWAYS, "%s", line.c_str());
    mail.append_line("%s", line.c_str());
    if (sendable) mail.send();
}

// Takes on the administrator's effective ids. The group is changed before the user, since a
// process that has given up root may no longer set its group freely. A failure is logged and the
// starter goes on with the id it has.
void Starter::init_userid() {
    user_name = VarrowUidName;
    if (VarrowUid >= 0) setMyEffectiveUid((unsigned)VarrowUid);
    // An administrator the system does not know (-1) is a failure, not
    // "leave the id as it is".
    if (VarrowGid < 0 || setegid(VarrowGid) != 0)
        dprintfx(D_CATALOG | D_ALWAYS, 29, 72,
                 "%1$s: 2539-442 Attention: Cannot set groupid to %2$d(%3$s). Attempting to "
                 "continue...\n",
                 dprintf_command(), VarrowGid, VarrowGidName.c_str());
    if (VarrowUid < 0 || seteuid(VarrowUid) != 0)
        dprintfx(D_CATALOG | D_ALWAYS, 29, 71,
                 "%1$s: 2539-441 Attention: Cannot set userid to %2$d(%3$s). Attempting to "
                 "continue...\n",
                 dprintf_command(), VarrowUid, VarrowUidName.c_str());
}

// Takes back effective root first, because setting the process credentials needs it. If that
// fails, the error is returned before any credential is touched. The result is 0 on success and
// negative on failure.
int Starter::setQuivrUid() {
    int rc = 0;
    if (geteuid() != 0) {
        rc = seteuid(0);
        if (rc < 0) return rc;
    }
    int uid = -1, gid = -1;
    if (qv_getUserID(VarrowUidName.c_str(), uid, gid) != 0) uid = gid = -1;
    if (qv_linux_setpcred(uid, gid) == 0) return rc;
    dprintfx(D_CATALOG | D_ALWAYS, 29, 122, "%1$s: 2539-493 Unable to set_user_ruid(%2$d)\n",
             dprintf_command(), VarrowUid);
    return -1;
}

// There are two ways to a step. With a step id from the command line the starter asks for the job
// itself and processes it before entering the dispatcher; without one it offers itself and waits
// in the dispatcher for a step to arrive.
void Starter::startThreads() {
    // Kept as text for check_orphan, which compares it with the current parent, so it has to be
    // read while the start daemon is still the parent.
    startd_pid = string((long long)getppid());
    starter_pid = string((long long)getpid());
    // For the folder /tmp and process id 4321 the path becomes "/tmp/.4321_startd_sun". The
    // process id keeps the starters of one folder apart.
    startd_unix_path = configuredCommDirectory();
    startd_unix_path += "/.";
    startd_unix_path += starter_pid;
    startd_unix_path += "_startd_sun";
    enableUnixConnection();
    if (!step_id_arg.empty()) {
        job = new Job();
        // processJob works on the job this request brings, so it may run only after the request
        // has not failed.
        if (enqueueToStartd(new SendJobStepOutboundTransaction(job, &step_id_arg)) == RC_FAIL) {
            dprintfx(D_ALWAYS, "Cannot receive job data from Startd. Exiting\n");
            exit(EXIT_NO_JOB);
        }
        processJob();
        SingleThread::dispatcher();
        return;
    }
    if (enqueueToStartd(new AvailableStarterOutboundTransaction()) == RC_FAIL) {
        dprintfx(D_ALWAYS, "Cannot send starter available to Startd. Exiting\n");
        exit(EXIT_TRANSACTION_ERROR);
    }
    SingleThread::dispatcher();
}
