// The jobs a query command asks for: collected with a job reference each
// under the tree lock, then coded for the command under each job's shared
// lock, then the ending integer.
#include <functional>
#include <vector>

#include "QueryInboundTransaction.h"
#include "ScheddJob.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "fwork/QvStream.h"
#include "job/Credential.h"
#include "job/QueryParms.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"

namespace {

const int QUERY_ROUTE_WORD = 0x2100001f;

// An exact comparison, entry by entry; an empty list matches nothing. The casts only allow size()
// and [] to be called on a const list, and the list is not changed.
bool listed(const Vector<string>& list, const string& name) {
    for (int i = 0; i < const_cast<Vector<string>&>(list).size(); i++)
        if (const_cast<Vector<string>&>(list)[i] == name) return true;
    return false;
}

}  // namespace

// The stream must already be encoding. The end of record is sent only if the integer went out; the
// element is given back on both paths, and 0 is returned if either step failed.
int WmDaemon::sendEndingInteger(QvStream& stream) {
    Element* ending = Element::allocate_int(9);
    int rc = ending->route(stream);
    if (!rc) {
        dprintfx(D_ALWAYS, "sendEndingInteger: Error routing ending integer.\n");
    } else {
        rc = stream.endofrecord(TRUE);
        if (!rc) dprintfx(D_ALWAYS, "sendEndingInteger: Error routing end of record.\n");
    }
    ending->deallocate();
    return rc;
}

// Uses up one reference for each job in the list, so the caller must hold one per entry and must
// not use the jobs afterwards. The list itself is not emptied. Callers give up the tree lock
// first, so a slow receiver does not block the tree.
void WmDaemon::sendQueriedJobs(QvStream& stream, std::vector<ScheddJob*>& jobs, const char* label) {
    stream.encode();
    for (ScheddJob* sj : jobs) {
        sj->ShareLock(label);
        stream.routeFlag(QUERY_ROUTE_WORD);
        // One job that cannot be coded does not stop the others.
        sj->_job->route(stream);
        sj->UnLock(label);
        sj->rel_jobRef(label);
    }
}

// The test `wanted` runs for each job under the tree lock, so it should be short and must not take
// that lock itself.
void WmDaemon::sendJobsWhere(QvStream& stream, const char* label,
                             const std::function<bool(ScheddJob*)>& wanted) {
    std::vector<ScheddJob*> jobs;
    lockScheddTree(label);
    BT_Path::Levels cursor;
    for (ScheddJob* sj = globalScheddJobTreePath.locate_first(cursor); sj != nullptr;
         sj = globalScheddJobTreePath.locate_next(cursor)) {
        if (!wanted(sj)) continue;
        // Taken while the tree is still locked, so the job cannot go away between the unlock and
        // its coding.
        sj->get_jobRef(label);
        jobs.push_back(sj);
    }
    unlockScheddTree(label);
    sendQueriedJobs(stream, jobs, label);
    sendEndingInteger(stream);
}

void WmDaemon::queryAllCmd(QvStream& stream, QueryInboundTransaction*) {
    sendJobsWhere(stream, "WmDaemon::queryAllCmd", [](ScheddJob*) { return true; });
}

void WmDaemon::queryCmd(QvStream& stream, QueryInboundTransaction* query) {
    const Vector<string>& users = query->parms()->user_list;
    sendJobsWhere(stream, "WmDaemon::queryCmd", [&users](ScheddJob* sj) {
        Credential* owner = sj->_job->credential();
        // A job without a credential belongs to no listed user and is left out.
        return owner != nullptr && listed(users, owner->userName());
    });
}

// Answers in up to two passes, first the jobs named directly, then the jobs of the named steps,
// with a single ending integer after both. An id that is not found is left out of the answer
// without an error.
void WmDaemon::queryIdCmd(QvStream& stream, QueryInboundTransaction* query) {
    const char* label = "WmDaemon::queryIdCmd";
    QueryParms* parms = query->parms();
    std::vector<ScheddJob*> jobs;
    if (parms->flag & QueryInboundTransaction::QUERY_JOBID) {
        dprintfx(D_JOB, "QUERY: Starting QUERY_JOBID.\n");
        lockScheddTree(label);
        for (int i = 0; i < parms->job_list.size(); i++) {
            string id = parms->job_list[i];
            dprintfx(D_JOB, "QUERY: Looking for jobid %s.\n", id.c_str());
            ScheddJob* sj = doFindJob(id);
            if (sj == nullptr) continue;
            dprintfx(D_JOB, "QUERY: Found job %s.\n", id.c_str());
            // No get_jobRef here: the reference that sendQueriedJobs releases comes from
            // doFindJob.
            jobs.push_back(sj);
        }
        unlockScheddTree(label);
        sendQueriedJobs(stream, jobs, label);
        // The second pass fills the same list. Without this, the jobs of the first pass would be
        // sent again and their references released twice.
        jobs.clear();
    }
    for (int i = 0; i < parms->step_list.size(); i++) query->stepid_list.insert(parms->step_list[i]);
    if (parms->flag & QueryInboundTransaction::QUERY_STEPID) {
        // The steps' jobs go with only the named steps.
        parms->flag &= ~QueryInboundTransaction::QUERY_JOBID;
        dprintfx(D_JOB, "QUERY: Starting QUERY_STEPID.\n");
        Vector<string> taken;
        lockScheddTree(label);
        for (int i = 0; i < parms->step_list.size(); i++) {
            // The step id less its step number is its job's id.
            string id = parms->step_list[i];
            // For example, "host.12.3" becomes "host.12". An id with no dot, or with its only dot
            // in front, is used whole.
            int dot = id.rfind('.');
            if (dot > 0) id.strtrunc(dot);
            // "host.12.0" and "host.12.1" both give "host.12", which is looked up and sent once.
            // The id is noted before the lookup, so a missing job is not searched for again
            // either.
            if (listed(parms->job_list, id) || listed(taken, id)) continue;
            taken.insert(id);
            dprintfx(D_JOB, "QUERY: Looking for stepid %s.\n", id.c_str());
            ScheddJob* sj = doFindJob(id);
            if (sj == nullptr) continue;
            dprintfx(D_JOB, "QUERY: Found job %s.\n", id.c_str());
            jobs.push_back(sj);
        }
        unlockScheddTree(label);
        sendQueriedJobs(stream, jobs, label);
    }
    // Needed when neither flag is set: no pass has run then, and the stream would not yet be
    // encoding.
    stream.encode();
    sendEndingInteger(stream);
}
