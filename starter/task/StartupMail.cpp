// The common header of the start mail the job managers send the owner.
#include <time.h>

#include "JobMgr.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"
#include "util/ForwardMailer.h"
#include "util/LocalMailer.h"

// Builds the opening lines of the mail that announces a started step and returns the mailer, so
// that the caller can append its own lines. Where the job came from picks the mailer and the
// default recipient, and the step's notify user, if set, replaces that recipient. The body then
// takes the step id, any text from the credential, and the submit time. The job and the step must
// exist, while the owner and the step variables may be null.
Mailer* JobMgr::startupMailHeader() {
    Job* job = the_job;
    ClusterInfo* info = job->clusterInfo();
    Credential* owner = job->credential();
    Mailer* mail;
    string recipient;
    // A job from a remote cluster is mailed through its submitting cluster, to the user name known
    // there.
    if (info != nullptr && info->isRemote()) {
        mail = new ForwardMailer(job->host(), info->submittingCluster());
        recipient = info->submittingUser();
    } else {
        mail = new LocalMailer();
        if (owner != nullptr) recipient = owner->userName();
    }
    StepVars* vars = the_step->stepVars();
    string notify = vars != nullptr ? vars->notifyUser() : string();
    if (notify.empty())
        mail->initialize(recipient, job->submitHost(), job->name());
    else
        mail->initialize(notify, string(), job->name());

    const DebugFlags text = D_CATALOG | D_NOHEADER;
    string line;
    dprintfToBuf(line, text, 21, 1, "\nQuiverstack Job Step: %s", the_step->id().c_str());
    mail->append_line("%s\n", line.c_str());
    dprintfToBuf(line, text, 21, 2, "Your job step, \"%s\" has started.\n", the_step->id().c_str());
    mail->append_line("%s\n", line.c_str());
    string credential_text;
    if (owner != nullptr) owner->mailMsg(comp_name, credential_text);
    if (!credential_text.empty()) mail->append_line("%s\n", credential_text.c_str());
    dprintfToBuf(line, text, 21, 3, "Starter Information:");
    mail->append_line("%s\n", line.c_str());
    dprintfToBuf(line, text, 21, 4, "Submitted:");
    time_t queued = job->submitTime();
    char when[64] = "";
    // ctime_r ends its text with a newline, so the format below has none.
    ctime_r(&queued, when);
    mail->append_line("%18s %s", line.c_str(), when);
    return mail;
}
