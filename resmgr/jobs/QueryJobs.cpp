/*
 * Answers a query for jobs in one of two ways. With QUERY_ALL the cached jobs go out straight from
 * the scan; otherwise do_command builds a list of steps, from the ids in the request or else from
 * its filters, and route_joblist sends it. The request is copied into the Cmd fields before either
 * path, since the filters and enableRoute read them. The ending integer closes the answer on both
 * paths.
 */
#include "QueryJobs.h"

#include "ResMgrDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/QueryParms.h"
#include "job/StepVars.h"
#include "sdo/QvType.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const char* const LABEL = "virtual void QueryJobs::do_command()";

bool listed(const Vector<string>& names, const string& name) { return names.find(name) != 0; }

}  // namespace

void QueryJobs::set_thread_control() { Thread::loseControl(); }

Vector<int>* QueryJobs::specificationVector() { return QObjPtr != nullptr ? QObjPtr->specificationVector() : nullptr; }

int QueryJobs::enableRoute(Element* element) {
    if (CmdT & QUERY_ALL) return 1;
    // Only steps are held back; an element of another type, or none, passes.
    if (element == nullptr || element->sub_type() != QV_StepType) return 1;
    // With only the second of a job's three steps selected, this gives 0, 1, 0 for them.
    return selected_ids.count(static_cast<Step*>(element)->id().c_str()) ? 1 : 0;
}

int QueryJobs::check_step(Step*) {
    CmdStepFound = 1;
    return 1;
}

int QueryJobs::check_job(Job* job) {
    JobStepList::cursor_t cursor = nullptr;
    // The cursor starts null and next moves it on, so the walk covers the job's steps until
    // check_step refuses one.
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        int ok = check_step(s);
        if (!ok) return ok;
    }
    return 1;
}

int QueryJobs::validateFailure() {
    dprintfx(D_ALWAYS, "Validation check failed for Query, returning null step\n");
    stream->encode();
    // The ending integer goes out with no job before it, so the client sees an empty answer rather
    // than silence.
    send_ending_integer();
    return status;
}

void QueryJobs::do_command() {
    dprintfx(D_COMMAND, "@@@ QueryJobs\n");
    dprintfx(D_FULLDEBUG, "Got Query jobs command\n");
    QObjPtr = receiveQueryParms("QueryJobs");
    if (QObjPtr == nullptr) return;
    if (userAccepted(QObjPtr)) {
        CmdUserList = QObjPtr->user_list;
        CmdHostList = QObjPtr->host_list;
        CmdStepList = QObjPtr->step_list;
        CmdJobList = QObjPtr->job_list;
        CmdClassList = QObjPtr->class_list;
        CmdGroupList = QObjPtr->group_list;
        CmdUser = QObjPtr->user_name;
        CmdT = QObjPtr->flag;
        check_host = 0;
        const char* from = machine != nullptr ? machine->getName().c_str() : "";
        dprintfx(D_ALWAYS, "QueryJobs: by %s from %s: start\n", peerText(CmdUser).c_str(), from);
        if (CmdT & QUERY_ALL) {
            sendAllJobs();
        } else {
            Vector<Step*> selected(0, 5);
            // Steps and jobs named by id are joined in one list, and naming either kind bypasses
            // the filters: selectByFilters runs only when both lists are empty.
            if (CmdStepList.size() > 0) {
                if (CmdJobList.size() > 0) scan_cmdjoblist(&selected);
                scan_cmdsteplist(&selected);
            } else if (CmdJobList.size() > 0) {
                scan_cmdjoblist(&selected);
            } else {
                selectByFilters(selected);
            }
            // Filled before routing because enableRoute looks steps up here, and cleared straight
            // afterwards.
            for (int i = 0; i < selected.size(); i++) selected_ids.emplace(selected[i]->id().c_str());
            stream->encode();
            status = route_joblist(&selected, (CmdT & QUERY_MEDIUM) ? QueryJobMediumCmd : QueryJobsCmd);
            selected_ids.clear();
            send_ending_integer();
            release_refs(&selected);
        }
        dprintfx(D_ALWAYS, "QueryJobs: by %s from %s: end\n", peerText(CmdUser).c_str(), from);
    }
    QObjPtr->rel_ref("QueryJobs");
    QObjPtr = nullptr;
}

void QueryJobs::sendAllJobs() {
    std::vector<Step*> steps = ResMgrDaemon::theResMgr->cachedSteps(LABEL);
    stream->encode();
    stream->routeFlag(routeWord(QV_XactResd, QV_XactCommand, QueryJobsCmd));
    Job* last = nullptr;
    for (Step* step : steps) {
        Job* job = ResMgrDaemon::jobOfStep(step, LABEL);
        if (job == nullptr) continue;
        // Compares with the previous job only, so a job is sent once as long as its steps are
        // adjacent in the list. The reference kept in last stops that job's address from being
        // reused while it is compared.
        if (job == last) {
            job->rel_ref(LABEL);
            continue;
        }
        if (last != nullptr) last->rel_ref(LABEL);
        last = job;
        // Held through check_job and route, so the job stays locked while its steps are walked and
        // coded.
        job->shareLockJob(LABEL);
        if (check_job(job)) {
            dprintfx(D_FULLDEBUG, "QueryJobs: send job %s\n", job->id().c_str());
            status = job->route(*stream);
            if (!status) dprintfx(D_ALWAYS, "Cannot send job %s\n", job->id().c_str());
        }
        job->unlockJob(LABEL);
        if (!status) {
            stream->routeFlag(0);
            break;
        }
    }
    if (last != nullptr) last->rel_ref(LABEL);
    dprintfx(D_ALWAYS, "QueryJobs: All steps sent\n");
    send_ending_integer();
    // Done after the loop, not inside it, so that a break on a failed send still releases the
    // steps not visited.
    for (Step* step : steps) step->rel_ref(LABEL);
    stream->routeFlag(0);
}

bool QueryJobs::passesFilters(Step* step) {
    Job* job = ResMgrDaemon::jobOfStep(step, LABEL);
    // A step that no longer leads to a job is left out whatever the filters say.
    if (job == nullptr) return false;
    job->shareLockJob(LABEL);
    bool ok = true;
    if (CmdT & QUERY_HOST) ok = listed(CmdHostList, job->name());
    if (ok && (CmdT & QUERY_USER))
        ok = job->credential() != nullptr && listed(CmdUserList, job->credential()->userName());
    job->unlockJob(LABEL);
    job->rel_ref(LABEL);
    // The job's lock is already released here, so the two locks are never held together. The
    // filters combine with and: with QUERY_USER and QUERY_CLASS set, a step of a listed user in an
    // unlisted class fails.
    if (ok && (CmdT & (QUERY_CLASS | QUERY_GROUP))) {
        step->shareLockStep(LABEL, __LINE__);
        StepVars* vars = step->stepVars();
        if (CmdT & QUERY_CLASS) ok = vars != nullptr && listed(CmdClassList, vars->jobClass());
        if (ok && (CmdT & QUERY_GROUP)) ok = vars != nullptr && listed(CmdGroupList, vars->group());
        step->unlockStep(LABEL, __LINE__);
    }
    return ok && check_step(step);
}

void QueryJobs::selectByFilters(Vector<Step*>& selected) {
    ResMgrDaemon* cache = ResMgrDaemon::theResMgr;
    // The user filter visits the listed users' jobs alone.
    std::vector<Step*> steps =
        (CmdT & QUERY_USER) ? cache->cachedStepsOfOwners(CmdUserList, LABEL) : cache->cachedSteps(LABEL);
    for (Step* step : steps) {
        if (passesFilters(step)) {
            // The list needs a reference of its own, which do_command gives back through
            // release_refs after sending. The scan's reference is dropped below whether or not the
            // step was chosen.
            step->get_ref(LABEL);
            selected.insert(step);
        }
        step->rel_ref(LABEL);
    }
}
