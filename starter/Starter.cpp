/*
 * Builds and tears down the process's Starter object, names its log and passes exceeded limits to
 * the job manager. The constructor publishes the object in theStarter, which other code tests for
 * null before use, and the destructor withdraws it. An orderly end goes through exit(), which
 * closes the listeners and shuts down before the base class gets the status.
 */
#include "Starter.h"

#include <fcntl.h>
#include <unistd.h>

#include "JobMgr.h"
#include "config/QvConfigStart.h"
#include "fwork/DaemonNames.h"
#include "job/Job.h"
#include "thread/SingleThread.h"
#include "util/Dprintf.h"

Starter* Starter::theStarter = nullptr;
string Starter::step_id = "<Uninitialized Job>";

void OrphanTimerEvent::post_ready() {
    if (starter != nullptr) starter->check_orphan();
}

Starter::Starter(int daemon_flag) : QvSingleNetProcess(daemon_flag), orphan_timer_event(this) {
    // The starter's timers fire on its loop only.
    SingleThread::takeTimers();
    theStarter = this;
}

Starter::~Starter() {
    // The user environment prolog goes with the starter; the manager
    // itself stays until the process ends.
    if (job_mgr != nullptr) job_mgr->ue_prolog = nullptr;
    delete job;
    job = nullptr;
    listen_info.close();
    listen_hx_info.close();
    base_listen_info.close();
    orphan_timer.cancel();
    // The test keeps the pointer intact if a later Starter has already replaced this one.
    if (theStarter == this) theStarter = nullptr;
}

const char* Starter::myName() { return starterName; }

const char* Starter::myDCEName() { return starterName_DCE; }

QvConfig* Starter::allocateConfig() { return new QvConfigStart(); }

void Starter::init_printer(int filedup) {
    // Nothing the starter's children write to standard error reaches the
    // start daemon's terminal: the log is the starter's record.
    ::close(2);
    // open returns the lowest free descriptor. That is 2 itself when 0 and 1 are in use, and
    // nothing more is needed; if 0 was closed, fd is 0 and is copied onto 2.
    int fd = ::open("/dev/null", O_RDWR);
    if (fd >= 0 && fd != 2) {
        dup2(fd, 2);
        ::close(fd);
    }
    QvSingleNetProcess::init_printer(filedup);
}

void Starter::form_logfilename(string& name) {
    // The name is made once and kept, so a later call, even in a forked child, gives the same file
    // and removeLog unlinks the right one. A base name "Log" in process 4711 becomes "Log.4711".
    if (log_name.empty()) {
        QvSingleNetProcess::form_logfilename(log_name);
        if (!log_name.empty()) {
            log_name += ".";
            log_name += string((long long)getpid());
        }
    }
    name = log_name;
}

void Starter::removeLog() {
    if (!log_name.empty()) unlink(log_name.c_str());
}

void Starter::shutdown() {
    QvSingleNetProcess::shutdown();
    closeUnixSockets();
}

void Starter::exit(int status) {
    listen_info.close();
    base_listen_info.close();
    listen_hx_info.close();
    shutdown();
    dprintfx(D_ALWAYS, "%s ********** STARTER exiting ***************\n", step_id.c_str());
    QvSingleNetProcess::exit(status);
}

void Starter::jobLimitExceeded(int limit) {
    if (job_mgr == nullptr) return;
    // Even numbers up to 4 are hard limits and odd ones up to 5 soft limits; other values are
    // ignored.
    switch (limit) {
    case 0:
    case 2:
    case 4: job_mgr->hardLimitExceeded(limit); break;
    case 1:
    case 3:
    case 5: job_mgr->softLimitExceeded(limit); break;
    default: break;
    }
}
