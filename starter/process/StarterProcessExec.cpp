// Starting a task-like child under its owner's identity, and what the
// child reports when its program could not be executed.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JobMgr.h"
#include "StarterProcess.h"
#include "Starter.h"
#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/Printer.h"
#include "util/ProcessArgs.h"
#include "util/ProcessCredentials.h"
#include "util/ProcessMgr.h"
#include "util/StoreFiles.h"
#include "util/UserExec.h"
#include "util/UserLookup.h"

int StarterProcess::setpenv(SynchronizationEvent* event, int count, FileDesc** fds, const char* user, int mode,
                            char** envp, char** argv) {
    setArgs(new ProcessArgs(ProcessArgs::SPAWNPENV, 0, event, count, fds));
    // Looked up here, so the child takes the recorded identity without a
    // user-database lookup of its own.
    int uid = -1, gid = -1;
    if (user != nullptr) qv_getUserID(user, uid, gid);
    // Root for the fork, so that the child can take any identity; the
    // starter goes back to the administrator's at once.
    EffectiveIdentity::setEuid(0);
    // The child-exit route must exist before the first child: a starter
    // whose first child is a task would never reap it.
    Process::manager->init();
    int pid = Process::manager->fork(this);
    if (pid != 0) {
        int err = errno;
        EffectiveIdentity::unsetEuid();
        args->_spawn_rc = pid > 0 ? pid : -err;
        errno = err;
        return pid < 0 ? pid : 0;
    }
    if (processTracking()) process_tracking_register_child(getpid());
    initialize();
    set_up_fds();
    Printer::setDefPrinter(nullptr);
    string command;
    for (char** a = argv; a != nullptr && *a != nullptr; a++) {
        command += *a;
        command += " ";
    }
    string message;
    int bad_directory = pwd_check(envp, command.c_str(), message);
    qvsetpenv(user, mode, envp, argv);
    int err = errno;
    exec_failure(const_cast<char*>(command.c_str()), bad_directory ? const_cast<char*>(message.c_str()) : nullptr);
    childExit(-err);
}

void StarterProcess::exec_failure(char* command, char* detail) {
    int err = errno;
    string message;
    const char* program = Starter::theStarter != nullptr ? Starter::theStarter->myName() : dprintf_command();
    dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 20, 29,
                 "%s: Cannot exec process for %s. errno=%ld [%s]\nFailing command: %s\n", program, name().c_str(),
                 (long)err, strerror(err), command != nullptr ? command : "");
    if (detail != nullptr) message += detail;
    // The first word of the command stripped of its blanks: a missing
    // program or shell says so.
    string text = command != nullptr ? command : "";
    text.trim();
    int blank = text.find(' ');
    string word = blank >= 0 ? text.substr(0, blank) : text;
    struct stat st;
    if (!word.empty() && Env::current().files()->stat(word.c_str(), &st) != 0) {
        int stat_err = errno;
        string check;
        check.sprintf("stat check of command \"%s\" returned errno=%ld [%s]\n", word.c_str(), (long)stat_err,
                      strerror(stat_err));
        message += check;
    }
    const char* path = Starter::theStarter != nullptr ? Starter::theStarter->childUnixPath().c_str() : "";
    if (job_mgr != nullptr) job_mgr->startupFailure(message, path);
    errno = err;
}

int StarterProcess::pwd_check(char** envp, const char* command, string& message) {
    const char* directory = nullptr;
    for (char** e = envp; e != nullptr && *e != nullptr; e++)
        if (strncmp(*e, "PWD=", 4) == 0) directory = *e + 4;
    if (directory == nullptr) return 0;
    int err = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        struct stat st;
        if (Env::current().files()->stat(directory, &st) != 0) {
            err = errno;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            err = ENOTDIR;
            break;
        }
        if (qv_accessx(directory, 1, 0) == 0) return 0;
        err = errno;
        break;
    }
    message.sprintf("stat check of directory \"%s\" when setting up the execution environment for command \"%s\" "
                    "returned errno=%ld [%s]\n",
                    directory, command != nullptr ? command : "", (long)err, strerror(err));
    return 1;
}
