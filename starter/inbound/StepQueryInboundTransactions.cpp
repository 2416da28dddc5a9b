/*
 * Each serve() follows one pattern: it reads the request's record to its end, turns the stream
 * round with encode(), routes the answer and sends it with endofrecord(TRUE). The inherited status
 * carries the result from step to step, so a failure skips the remaining I/O and leads to a log
 * line. The data comes from the running starter's job manager: the job query prefers the full job,
 * while the environment and block requests use the job the manager was made for. Both block
 * requests go through exchangeBlock(), and the error request then rejects the step.
 */
#include "StepQueryInboundTransactions.h"

#include <cerrno>
#include <vector>

#include "JobMgr.h"
#include "Starter.h"
#include "environment/Environment.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/StringArray.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"
#include "util/Printer.h"

namespace {

// The pointer leads into the static step_id, so it is good only while that string is unchanged;
// the callers here use it at once in a log call.
const char* stepId() { return Starter::step_id.c_str(); }

// Null when there is no starter, so callers must test the result or hand it to fullJob(), which
// accepts null.
JobMgr* jobManager() { return Starter::theStarter != nullptr ? Starter::theStarter->jobMgr() : nullptr; }

// The job the manager answers with: its full job once it has it, else the
// job it was made for.
Job* fullJob(JobMgr* mgr) {
    if (mgr == nullptr) return nullptr;
    return mgr->full_job != nullptr ? mgr->full_job : mgr->the_job;
}

// A null job or a job without a step list gives null, so one test by the caller covers the whole
// chain.
Step* firstStep(Job* job) { return job != nullptr && job->steps() != nullptr ? job->steps()->first() : nullptr; }

bool wanted(DebugFlags flags) {
    Printer* printer = Printer::getDefPrinter();
    bool on = printer != nullptr && printer->wanted(flags);
    // The reference on the default printer is given back only after its last use, which is why the
    // answer is kept in `on` first.
    if (printer != nullptr) printer->rel_ref();
    return on;
}

}  // namespace

void QueryJobInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received QUERY JOB command.\n", stepId());
    dprintfx(D_COMMAND, "%s %s\n", __PRETTY_FUNCTION__, stepId());
    stream->decode();
    Element* parms = nullptr;
    status = Element::route_decode(*stream, parms);
    if (status) status = stream->skiprecord();
    // This comes before the status test so that the failure path also gives up whatever was
    // decoded.
    Element::discard(parms);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Cannot receive query parms, errno=%d.\n", stepId(), errno);
        return;
    }

    Job* job = fullJob(jobManager());
    Step* step = firstStep(job);
    // Without a step nothing is sent at all. The log shows errno 0 because no system call failed
    // here.
    if (step == nullptr) {
        dprintfx(D_ALWAYS, "%s Cannot send job to client, errno=%d.\n", stepId(), 0);
        status = 0;
        return;
    }
    // The step belongs to the job routed below, so the count has to be in place before the job is
    // encoded.
    if (Starter::theStarter != nullptr) step->networkCount(Starter::theStarter->number_of_networks);
    dprintfx(D_NETWORK, "ZOR: %s: step=%p(%s) step->number_of_networks=%d received from Starter\n",
             __PRETTY_FUNCTION__, (void*)step, step->id().c_str(), step->networkCount());

    stream->encode();
    stream->routeFlag(routeWord(QV_XactStarter, QV_XactCommand, QueryJobsCmd));
    Element* whole = job;
    status = stream->route(whole);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Cannot send job to client, errno=%d.\n", stepId(), errno);
        return;
    }
    // The ending element shares the job's record, since endofrecord() comes only after it. It is
    // deallocated whether or not the route worked.
    Element* end = Element::allocate_int(9);
    status = stream->route(end);
    end->deallocate();
    if (status) status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "%s Cannot send ending integer indicator, errno=%d.\n", stepId(), errno);
}

void QueryUserEnvInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received transaction for step %s.\n", __PRETTY_FUNCTION__, stepId());
    JobMgr* mgr = jobManager();
    Job* job = mgr != nullptr ? mgr->the_job : nullptr;
    Credential* owner = job != nullptr ? job->credential() : nullptr;
    // Set to failure first, so the early return below reports one with the request neither read
    // nor answered.
    status = 0;
    if (mgr == nullptr || owner == nullptr) {
        dprintfx(D_ALWAYS, "%s Cannot send uname and environment array, errno=%d.\n", stepId(), 0);
        return;
    }
    std::vector<string> entries;
    char** env = mgr->environment->getSSHEnv();
    // Asked once before the loop, which spares a printer lookup for each variable.
    bool trace = wanted(D_FULLDEBUG);
    // A null array counts as empty, and a null pointer ends the list. Each entry is copied into
    // `entries`, so the array can be freed before anything is sent.
    for (char** e = env; e != nullptr && *e != nullptr; e++) {
        entries.push_back(string(*e));
        if (trace) dprintfx(D_FULLDEBUG, "%s: %s\n", __PRETTY_FUNCTION__, *e);
    }
    delete[] env;

    status = stream->skiprecord();
    stream->encode();
    string user = owner->userName();
    if (status) status = stream->route(user);
    if (status) status = xdr_stringarray(*stream, entries);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "%s Cannot send uname and environment array, errno=%d.\n", stepId(), errno);
}

// `step` and `block` are set before any I/O, so the caller has them even when 0 is returned. A
// missing step does not stop the exchange: two empty strings are sent and `step` stays null for
// the caller to test.
int HxJobInfoInboundTransaction::exchangeBlock(Step*& step, string& block) {
    JobMgr* mgr = jobManager();
    step = firstStep(mgr != nullptr ? mgr->the_job : nullptr);
    StepVars* vars = step != nullptr ? step->stepVars() : nullptr;
    block = vars != nullptr ? vars->hxBlock() : string();
    dprintfx(D_ALWAYS, "%s Halvex block id %s.\n", stepId(), block.c_str());
    status = stream->skiprecord();
    stream->encode();
    if (status) status = stream->route(block);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send Halvex block id to API, errno=%d.\n", stepId(), errno);
        return 0;
    }
    string name = step != nullptr ? step->id() : string();
    dprintfx(D_ALWAYS, "%s Halvex Job Name %s.\n", stepId(), name.c_str());
    status = stream->route(name);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send Halvex job name to API, errno=%d.\n", stepId(), errno);
        return 0;
    }
    int ack = 0;
    // The record must be pushed out before the read, as the peer cannot acknowledge what is still
    // buffered here. Only then is the stream turned back to decoding.
    status = stream->endofrecord(TRUE);
    if (status) {
        stream->decode();
        status = stream->route(ack);
    }
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not receive ack or skip record from API, errno=%d.\n", stepId(), errno);
        return 0;
    }
    return 1;
}

void HxJobInfoInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Receiving request for Halvex job info.\n", stepId());
    Step* step = nullptr;
    string block;
    exchangeBlock(step, block);
}

void HxJobErrorInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Receiving request for Halvex job error.\n", stepId());
    Step* step = nullptr;
    string block;
    // A failed exchange ends here, so the step is rejected only after the peer has answered. For
    // step h.5.0 and block B1 the text becomes "Halvex Step h.5.0 is rejected because block B1
    // failed to boot."
    if (!exchangeBlock(step, block)) return;
    JobMgr* mgr = jobManager();
    if (mgr == nullptr || step == nullptr) return;
    string text = "Halvex Step ";
    text += step->id();
    text += " is rejected because block ";
    text += block;
    text += " failed to boot.";
    mgr->rejectOrder(text);
}
