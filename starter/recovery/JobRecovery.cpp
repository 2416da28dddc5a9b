// A recovering starter (-r) takes over the step of a starter that died: it
// records that the step ended early, reads back what the first one saved
// (the epilog phases due, the environment, the job-queue daemon's host),
// takes the owner's credential again when the user's epilog is due, and
// then ends the step as usual. No task is started again.
#include "JobMgr.h"
#include "Starter.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "environment/Environment.h"
#include "fetch/GetCredentialsOutboundTransaction.h"
#include "fwork/Machine.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"
#include "util/StatusFile.h"

namespace {
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;

bool configured(const char* name) {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster != nullptr && !cluster->text(name).empty();
}
}  // namespace

int JobMgr::jobRecovery() {
    const char* step = Starter::step_id.c_str();
    dprintfx(D_ALWAYS, "%s Starter is running in recovery mode.\n", step);
    status_mgr->stepInitialization();
    environment->initTaskEnv(the_step);

    Status* record = status_mgr->statusRec();
    if (record != nullptr && !record->isTerminated()) {
        string message;
        if (record->state() == Status::STATE_PENDING) {
            dprintfToBuf(message, MESSAGE, 20, 53,
                         "%s: The Quivr_starter process terminated before the job step completed. The job step is "
                         "rejected.\n",
                         comp_name);
            status_mgr->stepTerminated(message, Status::STATE_REJECTED);
        } else {
            dprintfToBuf(message, MESSAGE, 20, 34,
                         "%s: The Quivr_starter process terminated before the job step completed. The job step is "
                         "vacated.\n",
                         comp_name);
            status_mgr->stepTerminated(message, Status::STATE_VACATED);
        }
    }

    // A damaged file leaves what was read before the damage.
    status_mgr->restore();
    if (!configured("JOB_EPILOG")) status_mgr->epilogComplete(static_cast<StarterProcess*>(nullptr));
    if (!configured("JOB_USER_EPILOG")) status_mgr->ueEpilogComplete(static_cast<StarterProcess*>(nullptr));
    if (status_mgr->run_ue_epilog == 0 && status_mgr->run_epilog == 0) {
        cleanupJob();
        return 0;
    }
    if (environment->restore(status_file) != 0)
        dprintfx(D_ALWAYS, "Environement restore failed, attempting epilogs anyway\n.");
    if (status_mgr->run_ue_epilog != 0) recoverCredential();
    cleanupJob();
    return 0;
}

void JobMgr::recoverCredential() {
    Starter* starter = Starter::theStarter;
    Credential* owner = the_job != nullptr ? the_job->credential() : nullptr;
    // A 156 the first starter took moved the job to another job-queue
    // daemon; its host is in the status file.
    string host;
    if (status_file != nullptr && status_file->restore(StatusFile::SCHEDD_HOST, &host) == 0 && !host.empty())
        the_job->host(host);
    if (starter != nullptr) starter->cmdStatus(Starter::RC_OK);
    QvMachine* schedd =
        the_job != nullptr ? dynamic_cast<QvMachine*>(Machine::get_machine(the_job->host().c_str())) : nullptr;
    bool queued = owner != nullptr && schedd != nullptr &&
                  schedd->queueSchedd(new GetCredentialsOutboundTransaction(this, *owner, the_step->id())) == 1;
    if (!queued || (starter != nullptr && starter->cmdStatus() == Starter::RC_FAIL)) {
        status_mgr->ueEpilogComplete(static_cast<StarterProcess*>(nullptr));
        return;
    }
    string reason;
    int rc = owner->authorized(reason);
    if (rc != 0) {
        status_mgr->credentialError(unauthorizedMessage(*owner, rc, reason));
        // No program runs under an identity that failed its check.
        status_mgr->ueEpilogComplete(static_cast<StarterProcess*>(nullptr));
        return;
    }
    rc = owner->setCredentials();
    if (rc != 0) status_mgr->credentialError(unsetCredentialMessage(*owner, rc));
}
