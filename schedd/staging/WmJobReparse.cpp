// A job from another cluster has its job command file parsed again by its
// owner's proxy, and the result merged into the job.
#include <vector>

#include "UserProxyProcess.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

namespace {

const int DISTRIBUTE_FILTER = 100;
const int STEP_FILTER = 140;
const int LONGEST_FIELD = 1023;

// The proxy splits its "-p" line at blanks, so a field must be one word it
// reads back whole.
bool fitsOneField(const string& field) {
    int n = field.length();
    if (n == 0 || n > LONGEST_FIELD) return false;
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)field.c_str()[i];
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

int WmJob::startUserProxy(QvStream& stream, string& message, UserProxyProcess** proxy, string& copyfile_parm) {
    *proxy = nullptr;
    // The file reception wrote: named by the job's key, which a job from
    // another cluster gets anew here, not by its number.
    string spool = WmDaemon::theWmDaemon != nullptr ? WmDaemon::theWmDaemon->spoolDirectory() : string();
    string users_jcf;
    users_jcf.sprintf("%s/job%06d.jcf", spool.c_str(), jobqueue_key);

    Step* first = steps()->first();
    bool distributes = first != nullptr && (first->stepVars()->flags() & StepVars::STEPVARS_FLAG_DISTRIBUTE);
    int filter = distributes ? DISTRIBUTE_FILTER : STEP_FILTER;
    string executable = executables().size() > 0 ? executables()[0] : string();
    string host_name = host();
    const string* fields[] = {&submitDir(), &host_name, &executable};
    for (const string* field : fields) {
        if (!fitsOneField(*field)) {
            message.sprintf("The job command file of job %s cannot be parsed again: \"%s\" is not one word of at "
                            "most %d characters.\n",
                            id().c_str(), field->c_str(), LONGEST_FIELD);
            dprintfx(D_ALWAYS, "(MUSTER) startUserProxy: %s", message.c_str());
            return -1;
        }
    }
    string args;
    args.sprintf("-p %s %d %s %d %s %d", submitDir().c_str(), number(), host_name.c_str(), steps()->size(),
                 executable.c_str(), filter);
    bool copies = hasClusterInputFiles();
    if (copies) {
        args += " ";
        args += copyfile_parm;
    }
    dprintfx(D_MULTICLUSTER,
             "(MUSTER) startUserProxy: Creating UserProxyProcess args_ptr = %s and calling spawnChild.\n",
             args.c_str());
    *proxy = new UserProxyProcess(&stream, args.c_str(), this, message, filter);
    (*proxy)->get_ref("WmJob::startUserProxy");
    int rc = (*proxy)->spawnChild();
    if (rc != 0) return rc;
    dprintfx(D_MULTICLUSTER, "(MUSTER) startUserProxy: Calling mergeJobObjects.\n");
    // Which steps this cluster was given to distribute is the daemons'
    // word, not the job command file's: the merged flags lose it.
    std::vector<bool> given;
    JobStepList::cursor_t at = nullptr;
    for (Step* step = steps()->next(at); step != nullptr; step = steps()->next(at))
        given.push_back((step->stepVars()->flags() & StepVars::STEPVARS_FLAG_DISTRIBUTE) != 0);
    rc = (*proxy)->mergeJobObjects(users_jcf.c_str(), copies ? 1 : 0);
    if (rc != 0) return rc;
    at = nullptr;
    size_t n = 0;
    for (Step* step = steps()->next(at); step != nullptr && n < given.size(); step = steps()->next(at), n++)
        if (given[n]) step->stepVars()->flags(step->stepVars()->flags() | StepVars::STEPVARS_FLAG_DISTRIBUTE);

    // A scale-across job's steps against this cluster's classes: the class
    // on the main cluster or for a distributed step, the limits and the
    // class defaults for a distributed one.
    first = steps()->first();
    if (first == nullptr || !(first->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS)) return 0;
    bool main_cluster = QvConfig::this_cluster != nullptr && QvConfig::this_cluster->isScaleAcrossMain();
    JobStepList::cursor_t cursor = nullptr;
    for (Step* step = steps()->next(cursor); step != nullptr && rc == 0; step = steps()->next(cursor)) {
        WmStep* checked = dynamic_cast<WmStep*>(step);
        if (checked == nullptr) continue;
        bool distributed = (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_DISTRIBUTE) != 0;
        step->shareLockStep(__func__, __LINE__);
        if ((main_cluster || distributed) && !checked->validClass(message)) rc = -4;
        else if (distributed && !checked->validWallClockLimit(message)) rc = -5;
        step->unlockStep(__func__, __LINE__);
        if (rc != 0 || !distributed) continue;
        // The defaults change the step: its lock held for write.
        step->lockStep(__func__, __LINE__);
        checked->applyClassDefaultResources();
        step->unlockStep(__func__, __LINE__);
    }
    return rc;
}
