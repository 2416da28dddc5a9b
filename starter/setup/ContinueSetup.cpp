// The set-up between the administrator's prolog and the user environment
// prolog: the execute directory, the owner's ids, the credential and the
// executable from the job-queue daemon, the step's socket and its
// resource sets.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "environment/Environment.h"
#include "fetch/GetCredentialsOutboundTransaction.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "util/Dprintf.h"

namespace {
// Runs a fixed sequence of checks and preparations in which the first failure ends the step. Most
// steps leave their error text in one shared message, which a local helper reports as a rejection
// before returning 1. The identity checks come before anything is fetched for the owner, and the
// user environment prolog starts last.
const DebugFlags MESSAGE = D_CATALOG | D_NOHEADER | D_ALWAYS;
// The credential kinds whose owner's credential the job-queue daemon holds.
const int FETCHED_CREDENTIAL = 0x1 | 0x4 | 0x1000;

const char* localName() {
    Machine* local = NetProcess::localMachine();
    return local != nullptr ? local->getName().c_str() : "";
}
}  // namespace

int JobMgr::continueSetup() {
    setCkptVars();
    Credential* owner = the_job->credential();
    Starter* starter = Starter::theStarter;
    string message, detail;
    // Captures by reference, so it reports whatever text message holds at the moment of the call.
    auto rejected = [&]() {
        stepError(message, Status::STATE_REJECTED);
        return 1;
    };
    QvCluster* cluster = QvConfig::this_cluster;
    string execute = cluster != nullptr ? cluster->get_execute_directory() : string();
    if (chdir(execute.c_str()) != 0) {
        // Saved at once, because the calls that build the message could overwrite errno.
        int err = errno;
        dprintfToBuf(message, MESSAGE, 1, 2, "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n",
                     comp_name, "execute", execute.c_str(), localName(), (int)geteuid(), err, strerror(err));
        return rejected();
    }
    if (owner == nullptr) return rejected();
    int rc = owner->verifyUid();
    if (rc != 0) {
        owner->errorMsg(rc, comp_name, detail);
        dprintfToBuf(message, MESSAGE, 20, 20, "%s: Uid cannot be verified on %s.\n", comp_name, localName());
        message += detail;
        return rejected();
    }
    rc = owner->verifyGid();
    if (rc != 0) {
        owner->errorMsg(rc, comp_name, detail);
        dprintfToBuf(message, MESSAGE, 20, 21, "%s: Gid cannot be verified on %s.\n", comp_name, localName());
        message += detail;
        return rejected();
    }
    // Null when the host is unknown or is not a QvMachine. That is no failure yet: it rejects the
    // step only once a credential or an executable must be fetched.
    QvMachine* schedd = dynamic_cast<QvMachine*>(Machine::get_machine(the_job->host().c_str()));
    // One shared bit is enough: flags 0x5 fetches, flags 0x2 skips the block.
    if (owner->flags() & FETCHED_CREDENTIAL) {
        // Reset first, so that an RC_FAIL read after queueSchedd returns cannot be left over from
        // an earlier command.
        if (starter != nullptr) starter->cmdStatus(Starter::RC_OK);
        bool queued = schedd != nullptr &&
                      schedd->queueSchedd(new GetCredentialsOutboundTransaction(this, *owner, the_step->id())) == 1;
        if (!queued || (starter != nullptr && starter->cmdStatus() == Starter::RC_FAIL)) {
            dprintfToBuf(message, MESSAGE, 20, 22, "%s: Cannot get user credentials from Schedd.\n", comp_name);
            return rejected();
        }
    }
    // Returns without rejected(), since masterSetup has already called stepError on each of its
    // failing paths.
    if (master_task != nullptr && the_job->step_type == Job::BATCH && masterSetup(schedd) == 1) return 1;
    if (starter != nullptr && starter->childListenSocket(the_step, message) == 1) return rejected();
    setupTaskProcessAttrs();
    if (environment->initRSetEnv(the_step, status_file, message) == 1) return rejected();
    return runUeProlog() == 1 ? 1 : 0;
}
