// Another cluster's central manager asks for the jobs whose first step is
// a scale-across step with a part on its cluster (181): each such job, then
// that cluster's job and credential maps of the step.
#include <mutex>

#include "ScheddJob.h"
#include "StepClusterView.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/QvStream.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteWord.h"
#include "job/StepVars.h"
#include "sdo/QvSpecification.h"
#include "util/Dprintf.h"

namespace {

// Guards installed, which may be replaced while other threads look steps up.
std::mutex lookup_mutex;
StepClusterLookup installed;

// One map: its id's int, then its bytes (0 and nothing when absent).
bool routeMap(QvStream& stream, int id, datum* map) {
    // The tag tells the reader whether bytes follow, so an absent map still has to send its 0.
    int tag = map != nullptr ? id : 0;
    return stream.route(tag) && (map == nullptr || stream.route(map));
}

}  // namespace

void setStepClusterLookup(StepClusterLookup lookup) {
    std::lock_guard<std::mutex> hold(lookup_mutex);
    installed = std::move(lookup);
}

bool lookupStepCluster(WmStep& step, const string& name, StepClusterView& view) {
    StepClusterLookup lookup;
    {
        std::lock_guard<std::mutex> hold(lookup_mutex);
        // Copied under the mutex but called after it is released, so a slow lookup holds up nobody
        // and one that installs another lookup does not deadlock. With nothing installed the
        // answer is false.
        lookup = installed;
    }
    return lookup && lookup(step, name, view);
}

// Works in two passes: the jobs are collected under the tree lock, then examined and sent without
// it, so that a slow peer does not block the tree. Returns the number of jobs sent whole. If three
// jobs match and the second fails, the result is 1 and the third is not tried.
int WmDaemon::remoteSendAllJobs(QvStream& stream, string& cluster_name) {
    const char* label = "int WmDaemon::remoteSendAllJobs(QvStream&, string&)";
    stream.encode();
    std::vector<ScheddJob*> jobs;
    lockScheddTree(label);
    BT_Path::Levels cursor;
    for (ScheddJob* sj = globalScheddJobTreePath.locate_first(cursor); sj != nullptr;
         sj = globalScheddJobTreePath.locate_next(cursor)) {
        // The reference keeps the job alive once the tree is unlocked; each one is given back at
        // the end of the sending loop.
        sj->get_jobRef(label);
        jobs.push_back(sj);
    }
    unlockScheddTree(label);
    // Sent even when no job matches.
    stream.routeFlag(routeWord(QV_XactSchedd, QV_XactCM, RemoteSendAllJobsCmd));

    int sent = 0;
    bool ok = true;
    for (ScheddJob* sj : jobs) {
        // After a failure the remaining jobs are no longer looked at, but the loop goes on to
        // release their references.
        if (ok) {
            sj->ShareLock(label);
            WmStep* first = dynamic_cast<WmStep*>(sj->_job->steps()->first());
            StepClusterView view;
            bool part = false;
            // The null test has to come first: a job may have no first step, or one that is not a
            // WmStep.
            if (first != nullptr && (first->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) != 0) {
                first->shareLockStep(label, __LINE__);
                part = lookupStepCluster(*first, cluster_name, view);
                first->unlockStep(label, __LINE__);
            }
            if (part) {
                dprintfx(D_MULTICLUSTER, "%s: Routing job %s to cluster %s.\n", label, sj->_job->id().c_str(),
                         cluster_name.c_str());
                ok = sj->_job->route(stream) != 0;
                first->shareLockStep(label, __LINE__);
                // The maps follow their job in this order, job map then credential map, and
                // nothing more is sent once one part has failed.
                ok = ok && routeMap(stream, QV_VarWmClusterAttributeJobMap, view.job_map) &&
                     routeMap(stream, QV_VarWmClusterAttributeCredMap, view.cred_map);
                first->unlockStep(label, __LINE__);
                if (ok) sent++;
                else
                    dprintfx(D_ALWAYS, "%s: Error encountered routing job %s to cluster %s.\n", label,
                             sj->_job->id().c_str(), cluster_name.c_str());
            }
            sj->UnLock(label);
        }
        sj->rel_jobRef(label);
    }
    return sent;
}
