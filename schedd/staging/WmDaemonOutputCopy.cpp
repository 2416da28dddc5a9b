// At the end of a job submitted here: its cluster output files copied back
// to the names the owner gave, the result logged and, when the job asks to
// hear of more than errors, mailed to the owner.
#include "WmDaemon.h"
#include "WmJob.h"
#include "util/Dprintf.h"
#include "util/LocalMailer.h"

void WmDaemon::copyClusterOutputFilesHome(WmJob* job) {
    const char* label = "void WmDaemon::copyClusterOutputFilesHome(WmJob*)";
    string message;
    bool failed = job->copyLocalClusterOutputFiles(message) != 0;
    if (!failed)
        dprintfToBuf(message, D_CATALOG | D_ALWAYS, 55, 16,
                     "All output files specified in the cluster_output_file statements have been copied.\n");
    dprintfx(D_ALWAYS, "%s: %s", label, message.c_str());
    if (!failed && !job->jobNotification()) return;
    Credential* owner = job->credential();
    if (owner == nullptr) return;
    LocalMailer mail;
    if (mail.initialize(owner->userName(), job->submitHost(), job->id()) != 0) return;
    mail.append_line("%s", message.c_str());
    mail.send();
}
