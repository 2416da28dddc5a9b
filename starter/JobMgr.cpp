/*
 * Sets up and tears down what the starter holds for one step, and supplies plain base versions of
 * a few virtual operations. The status file comes first because the status manager is given it.
 */
#include "JobMgr.h"

#include <unistd.h>

#include "Starter.h"
#include "config/AdminIdentity.h"
#include "environment/Environment.h"
#include "job/Job.h"
#include "job/Step.h"
#include "prolog/PrologProcess.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"
#include "util/StatusFile.h"

void ExitTimerEvent::post_ready() {
    if (mgr != nullptr) mgr->killStep();
}

JobMgr::JobMgr(Job* job)
    : the_job(job), host_list(10, 10), exit_timer_event(this), ckpt_timer_event(this) {
    // Without a job or steps the_step stays null, and no status file is opened.
    the_step = job != nullptr && job->steps() != nullptr ? job->steps()->first() : nullptr;
    if (the_step != nullptr) {
        Starter* starter = Starter::theStarter;
        StatusFile::open_mode mode =
            starter != nullptr && starter->starterMode() == Starter::RECOVERY ? StatusFile::RECOVER : StatusFile::FRESH;
        string spool = starter != nullptr ? starter->spoolDirectory() : string();
        status_file = new StatusFile(the_step->id(), mode, spool, VarrowUid >= 0 ? (uid_t)VarrowUid : geteuid());
    }
    status_mgr = new StatusMgr(the_step, status_file, this);
    environment = new Environment();
    environment->initEnv(the_step);
    master_task = the_step != nullptr ? the_step->masterTask() : nullptr;
    if (Starter::theStarter != nullptr) comp_name = Starter::theStarter->myName();
}

JobMgr::~JobMgr() {
    // Timers are cancelled first, so that no expiry calls killStep on a manager partly deleted.
    exit_timer.cancel();
    ckpt_timer.cancel();
    delete status_mgr;
    delete environment;
    delete status_file;
    delete ue_prolog;
    delete the_job;
}

// The base operations whose work comes with its part of the step.
void JobMgr::runSlaveTask(int fd, int) {
    // The descriptor ends here, since no task is run to use it; a negative one is left alone.
    if (fd >= 0) close(fd);
}
int JobMgr::getFullJob() {
    // An alias, not a second job: the destructor deletes the_job only.
    full_job = the_job;
    return 0;
}
int JobMgr::prologsComplete() { return runCheckPriv(); }

