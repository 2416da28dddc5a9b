// The starter's signals: orders of the job manager once there is one;
// before it, the ends and the reconfiguration of a waiting starter.
#include <signal.h>

#include "JobMgr.h"
#include "Starter.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

// The listed signals share one handler function. SIGPIPE is ignored, so a write to a closed
// connection fails with an error instead of ending the starter.
void Starter::set_sigs() {
    const int signals[] = {SIGCONT, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1, SIGUSR2};
    for (int sig : signals) Thread::register_signal_handler(sig, QvSingleNetProcess::handleSignal);
    Thread::ignore_signal(SIGPIPE);
}

void Starter::handleSigquit() {
    if (job_mgr != nullptr) {
        job_mgr->killOrder();
        return;
    }
    dprintfx(D_ALWAYS, "STARTER received SIGQUIT before Job Manager is created.Exiting\n");
    exit(EXIT_OK);
}

void Starter::handleSigint() {
    if (job_mgr != nullptr) {
        job_mgr->removeOrder();
        return;
    }
    dprintfx(D_ALWAYS, "STARTER received SIGINT before Job Manager is created.Exiting\n");
    exit(EXIT_OK);
}

void Starter::handleSigterm() {
    if (job_mgr != nullptr) {
        job_mgr->vacateOrder();
        return;
    }
    // Unlike SIGQUIT and SIGINT, this end removes the log first.
    removeLog();
    exit(EXIT_OK);
}

void Starter::handleSigtstp() {
    if (job_mgr != nullptr) {
        job_mgr->vacateOrder();
        return;
    }
    ::_exit(EXIT_EARLY_VACATE_ORDER);
}

void Starter::handleSigusr1() {
    if (job_mgr != nullptr) job_mgr->suspendOrder();
}

void Starter::handleSigusr2() {
    // Without a job manager the base class keeps its own handling of the signal.
    if (job_mgr != nullptr) job_mgr->flushOrder();
    else QvSingleNetProcess::handleSigusr2();
}

void Starter::handleSigcont() {
    if (job_mgr != nullptr) job_mgr->resumeOrder();
}

// A new configuration is read only while the starter has neither a step id from its command line
// nor a job. Otherwise the order is rejected through the job manager, or dropped when there is
// none yet. The write lock is held over either branch and released at the end.
void Starter::handleSighup() {
    const char* label = "Configuration Lock";
    SemaphoreConfig::lockConfigWrite(label);
    if (!step_id_arg.empty() || job != nullptr) {
        if (job_mgr != nullptr) {
            string text("Starter::handleSighup: Job is assigned to starter.");
            job_mgr->rejectOrder(text);
        }
    } else {
        init_params();
        // Arms the timer again, so that a changed POLLING_FREQUENCY takes effect now and not after
        // the old interval.
        enableOrphanTimer();
        dprintfx(D_ALWAYS, "%s ********** STARTER reconfig ***********\n", step_id.c_str());
    }
    SemaphoreConfig::unlockConfig(label);
}
