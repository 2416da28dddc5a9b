// The master's object, its root check and the hooks that name it: its
// service, ports, log settings, configuration object and communication
// directory.
#include "Master.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "QvConfigMaster.h"
#include "SetIdStart.h"
#include "config/Configuration.h"
#include "fwork/DaemonNames.h"
#include "fwork/HostMap.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"
#include "util/ProcessCredentials.h"
#include "util/ZUXErrorLog.h"

// Builds and tears down the process object, refuses to run without root and answers the
// framework's questions about it. The constructor publishes the object in theMaster, which the
// adapter hooks go through, so they need a live Master. main checks the user ids before it hands
// control to the framework's run loop. commDirectory tests the configured directory on first use
// and keeps it; a failed test is logged, mailed and ends the process.
int quietmode = 0;

Master* Master::theMaster = nullptr;
int Master::background = 1;
const char* const Master::TCP_REUSE_SWITCH = "/proc/sys/net/ipv4/tcp_tw_recycle";
const char* const Master::FIXED_PATH = "/usr/sbin:/usr/bin:/sbin:/bin";

namespace {
const unsigned ROOT_CHECK_CODE = 0x7E329831;
const char* const MASTER_VERSION = QV_MASTER_VERSION;
}  // namespace

Master::Master(int daemon_flag)
    : QvNetProcess(daemon_flag),
      daemon_processes(6, 1),
      daemon_list_lock(1, 0, 0),
      user_process_list_lock(1, 0, 0),
      oldest_RESD_version_lock(1, 0, 0),
      active_schedd_hosts(0, 5),
      active_schedd_lock(1, 0, 0),
      start_get_db_conf_cnd(get_db_conf_mtx),
      fin_get_db_conf_cnd(get_db_conf_mtx),
      shutting_down_lock(1, 0, 0) {
    for (int i = 0; i < MAX_DAEMON_COUNT; i++) daemon_processes[i] = nullptr;
    theMaster = this;
}

// Wakes the configuration listener before waiting for it, since a thread still blocked in its
// listen could keep the wait from ending. theMaster is cleared only if it still names this object,
// so a Master constructed later stays registered.
Master::~Master() {
    // The slots stay empty until daemons are started: nothing to release.
    daemon_list_lock.pr();
    for (int i = 0; i < MAX_DAEMON_COUNT; i++) daemon_processes[i] = nullptr;
    daemon_list_lock.v();
    delete listening_count;
    listening_count = nullptr;
    configStreamListenInfo.wakeUpListenThread();
    configStreamListenInfo.waitTillInactive();
    delete[] cmr_list;
    delete[] resdr_list;
    delete[] regmgrr_list;
    if (theMaster == this) theMaster = nullptr;
}

int Master::main(int argc, char** argv) {
    // One root id is enough: a set-user-id start by user 1000 has real id 1000 and effective id 0
    // and passes, while 1000 for both is refused.
    if (getuid() != 0 && geteuid() != 0) {
        dprintfx(D_ALWAYS | D_NOHEADER,
                 "The %s binary must be owned by root and have its set-user-id bit set.\n",
                 masterName);
        string text;
        dprintfToBuf(text, D_ALWAYS, "%s owner must be root, and set-user-id bit set. Exiting.",
                     argc > 0 ? argv[0] : masterName);
        ZUXErrorLog(ROOT_CHECK_CODE, __FILE__, __LINE__, MASTER_VERSION, text.c_str());
        ::_exit(1);
    }
    // Master's own exit, not the C library's, so a nonzero code ends in the orderly shutdown() and
    // the return below is reached only with 0.
    int rc = NetProcess::main(argc, argv);
    // Start-up ended before the master served (no configuration, say).
    if (rc != 0) exit(1);
    return rc;
}

const char* Master::netprocessService() { return MasterService; }
const char* Master::myName() { return masterName; }
const char* Master::myDCEName() { return masterName_DCE; }

QvConfig* Master::allocateConfig() { return new QvConfigMaster(); }
void Master::set_dynamic_adapters() { theMaster->dynamic_adapters = 1; }
void Master::clear_dynamic_adapters() { theMaster->dynamic_adapters = 0; }
int Master::get_dynamic_adapters() { return theMaster->dynamic_adapters; }

const string& Master::commDirectory() {
    // A directory that passed is returned untested from then on, even if the configured value
    // changes.
    if (!comm_directory.empty()) return comm_directory;
    string dir = configuredCommDirectory();
    // Existence, then read, write and execute, stopping at the first that
    // fails: the daemons' users must all reach the directory.
    static const int modes[] = {0, 4, 2, 1};
    for (int mode : modes) {
        if (qv_accessx(dir.c_str(), mode, QV_ACCESS_ALL_MODES) != -1) continue;
        // Saved at once, because the calls that build and log the messages may overwrite errno
        // before it is printed.
        int error = errno;
        string host = myHostName();
        string body;
        string line;
        dprintfToBuf(line, D_ALWAYS,
                     "Access is not permitted for all users to the communication directory %s "
                     "specified by the COMM configuration keyword. errno=%d [%s]\n",
                     dir.c_str(), error, strerror(error));
        // The line already ends in a newline; the second one leaves a blank line between the
        // paragraphs of the mail.
        body += line + "\n";
        dprintfx(D_ALWAYS, "%s", line.c_str());
        dprintfToBuf(line, D_ALWAYS,
                     "Quiverstack daemons cannot run on %s with this communication directory "
                     "access problem.\n",
                     host.c_str());
        body += line + "\n";
        dprintfx(D_ALWAYS, "%s", line.c_str());
        dprintfToBuf(line, D_ALWAYS,
                     "The \"COMM\" keyword in the configuration file must be changed on %s\n",
                     host.c_str());
        body += line;
        dprintfx(D_ALWAYS, "%s", line.c_str());
        dprintfx(D_ALWAYS, "Reporting communication directory access problem to administrators.\n");
        string subject;
        dprintfToBuf(subject, D_ALWAYS | D_CATALOG, 21, 32, "Quiverstack Problem\n");
        // Must come before exit, which never returns; 0 lines means no log tail is added.
        mail_to_admin(subject.c_str(), body.c_str(), 0);
        exit(1);
    }
    // Reached only when all four tests passed, so a refused directory is never kept.
    comm_directory = dir;
    return comm_directory;
}
