/*
 * Counts the cached steps by state and sends the counts as rows, closed by an ending integer.
 * do_command takes the request in, copies its fields and picks one of two paths by QUERY_ALL: a
 * single row for everything, or rows gathered by key. Both paths work on a list of referenced
 * steps from cachedSteps, drop each reference once the step is counted, and pass the step to
 * update_job_summary under its shared lock. Sending starts only after the scan, when no step is
 * locked any more.
 */
#include "QueryJobQueueSummary.h"

#include <vector>

#include "ResMgrDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/JobSummary.h"
#include "job/QueryParms.h"
#include "job/StepVars.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const char* const LABEL = "virtual void QueryJobQueueSummary::do_command()";

const int HOLD_FLAGS =
    Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_MODIFY_HOLD;

}  // namespace

void QueryJobQueueSummary::set_thread_control() { Thread::loseControl(); }

Vector<int>* QueryJobQueueSummary::specificationVector() {
    // Null unless do_command is at work on a request, as QObjPtr is set and cleared there.
    return QObjPtr != nullptr ? QObjPtr->specificationVector() : nullptr;
}

void QueryJobQueueSummary::update_job_summary(JobSummary* row, Step* step) {
    switch (step->state()) {
    case Step::STATE_RUNNING:
        row->running++;
        break;
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
        row->pending++;
        break;
    case Step::STATE_IDLE:
    case Step::STATE_UNEXPANDED: {
        int flags = step->flags();
        // A hold flag alone does not make a step held; FLAG_JOB_USER_EXITS_OK must be set as well.
        // An idle step with FLAG_USER_HOLD but without that flag adds to waiting.
        if ((flags & Step::FLAG_JOB_USER_EXITS_OK) && (flags & HOLD_FLAGS))
            row->held++;
        else
            row->waiting++;
        break;
    }
    case Step::STATE_HOLD:
    case Step::STATE_DEFERRED:
    case Step::STATE_NOTQUEUED:
        row->held++;
        break;
    case Step::STATE_PREEMPTED:
        row->preempted++;
        break;
    default:
        break;
    }
}

void QueryJobQueueSummary::do_command() {
    dprintfx(D_COMMAND, "@@@ QueryJobQueueSummary\n");
    dprintfx(D_FULLDEBUG, "Got Query job summary command\n");
    QObjPtr = receiveQueryParms("QueryJobQueueSummary");
    if (QObjPtr == nullptr) return;
    if (userAccepted(QObjPtr)) {
        CmdUserList = QObjPtr->user_list;
        CmdClassList = QObjPtr->class_list;
        CmdGroupList = QObjPtr->group_list;
        CmdUser = QObjPtr->user_name;
        CmdT = QObjPtr->flag;
        if (CmdT & QUERY_ALL)
            sendWholeQueue();
        else
            sendRowsByKey();
        dprintfx(D_ALWAYS, "qvq: by %s from %s: end\n", peerText(CmdUser).c_str(),
                 machine != nullptr ? machine->getName().c_str() : "");
    }
    // Reached by refused users too, so the request's reference is dropped on both paths.
    QObjPtr->rel_ref("QueryJobQueueSummary");
    QObjPtr = nullptr;
}

void QueryJobQueueSummary::sendWholeQueue() {
    // Made before the scan, so an empty cache still sends one row, to which nothing was added.
    JobSummary* row = new JobSummary(string(""));
    row->get_ref(LABEL);
    // Counted outside the tree's lock: a step's lock comes before a tree's.
    for (Step* step : ResMgrDaemon::theResMgr->cachedSteps(LABEL)) {
        step->shareLockStep(LABEL, __LINE__);
        update_job_summary(row, step);
        step->unlockStep(LABEL, __LINE__);
        step->rel_ref(LABEL);
    }
    stream->routeFlag(routeWord(QV_XactResd, QV_XactCommand, QueryJobQueueSummaryCmd));
    stream->encode();
    status = row->route(*stream);
    if (!status) {
        dprintfx(D_ALWAYS, "Cannot send job summary %s\n", row->name.c_str());
        stream->routeFlag(0);
    }
    dprintfx(D_ALWAYS, "%s: job summary sent\n", LABEL);
    send_ending_integer();
    stream->routeFlag(0);
    row->rel_ref(LABEL);
}

void QueryJobQueueSummary::sendRowsByKey() {
    std::vector<JobSummary*> rows;
    for (Step* step : ResMgrDaemon::theResMgr->cachedSteps(LABEL)) {
        // Comes with a reference, dropped at the end of the pass. A step without a job is in no
        // row, but its own reference is still released.
        Job* job = ResMgrDaemon::jobOfStep(step, LABEL);
        if (job != nullptr && (CmdT & (QUERY_USER | QUERY_CLASS | QUERY_GROUP))) {
            string key;
            // The job's lock is taken before the step's, never inside it.
            if (CmdT & QUERY_USER) {
                job->shareLockJob(LABEL);
                if (job->credential() != nullptr) key = job->credential()->userName();
                job->unlockJob(LABEL);
            }
            step->shareLockStep(LABEL, __LINE__);
            StepVars* vars = step->stepVars();
            // The owner was read above under the job's lock. A job without a credential, or a step
            // without its StepVars, leaves the default key, so all such steps share one row.
            if (!(CmdT & QUERY_USER) && vars != nullptr) key = (CmdT & QUERY_CLASS) ? vars->jobClass() : vars->group();
            JobSummary* row = nullptr;
            // Rows keep the order in which their keys first turn up. Steps of classes small,
            // large, small give two rows, small with two steps and large with one. The search is
            // linear, so the cost grows with steps times distinct keys.
            for (JobSummary* r : rows)
                if (r->name == key) {
                    row = r;
                    break;
                }
            if (row == nullptr) {
                row = new JobSummary(key);
                row->get_ref(LABEL);
                rows.push_back(row);
            }
            update_job_summary(row, step);
            step->unlockStep(LABEL, __LINE__);
        }
        if (job != nullptr) job->rel_ref(LABEL);
        step->rel_ref(LABEL);
    }
    stream->routeFlag(routeWord(QV_XactResd, QV_XactAPI, QueryJobQueueSummaryCmd));
    stream->encode();
    // A row that cannot be sent is logged and the next one is still tried; each row is released
    // either way.
    for (JobSummary* row : rows) {
        if (!row->route(*stream)) dprintfx(D_ALWAYS, "Cannot send job %s\n", row->name.c_str());
        row->rel_ref(LABEL);
    }
    send_ending_integer();
    stream->routeFlag(0);
}
