// The fixture of the job cache tests: a real resource manager (hostA), a
// fake job-queue daemon on hostB that sends job events (203), eligibility
// reports (235) and move-spool questions (156) built with the framework's
// classes, and a fake query client on hostA that sends a QueryParms and
// decodes the jobs (or summary rows) of the answer up to the ending
// integer.
#ifndef QV_RESMGR_JOB_CACHE_TEST_H
#define QV_RESMGR_JOB_CACHE_TEST_H

#include <map>
#include <string>
#include <vector>

#include "ListedJobFields.h"
#include "ObjectWords.h"
#include "ResMgrDaemonTest.h"
#include "UserCommand.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/JobSummary.h"
#include "job/QueryParms.h"
#include "job/RmEvent.h"
#include "job/StepVars.h"
#include "sdo/Element.h"
#include "support/WaitUntil.h"

namespace qvharness {

// A cached step as a query answer shows it.
struct SeenStep {
    std::string id;
    int state = -1;
    int previous = -1;
    long long completion_date = 0;
    int return_code = 0;
    long long user_seconds = 0;
    long long state_change_time = 0;
    long long eligibility = 0;
};
struct SeenJob {
    std::string id, manager;
    std::string listed;  // listedFieldsText of the job
    std::vector<SeenStep> steps;
    std::string stepIds() const {
        std::string ids;
        for (const SeenStep& s : steps) ids += (ids.empty() ? "" : " ") + s.id;
        return ids;
    }
};
struct Answer {
    bool came = false;  // a record came and decoded to its ending integer
    int ending = -1;
    std::vector<SeenJob> jobs;
    std::vector<JobSummary*> rows;  // one reference each, dropped by the destructor
    Answer() = default;
    Answer(const Answer&) = delete;
    Answer(Answer&& other) noexcept : came(other.came), ending(other.ending), jobs(std::move(other.jobs)) {
        rows.swap(other.rows);
    }
    ~Answer() {
        for (JobSummary* r : rows) r->rel_ref("Answer");
    }
    std::string jobIds() const {
        std::string ids;
        for (const SeenJob& j : jobs) ids += (ids.empty() ? "" : " ") + j.id;
        return ids;
    }
    const SeenJob* job(const std::string& id) const {
        for (const SeenJob& j : jobs)
            if (j.id == id) return &j;
        return nullptr;
    }
};

struct StepSpec {
    int state = Step::STATE_IDLE;
    int flags = 0;
    std::string job_class = "small";
    std::string group = "g1";
};

// A request: flags, the lists by name.
struct Request {
    int flag = 0;
    std::vector<std::string> users, hosts, groups, classes, steps, jobs;
    std::string user = "alice";
    std::vector<int> wanted;
};

// A request of flags `flag` with the lists given, in the order of Request.
inline Request request(int flag, std::vector<std::string> users = {}, std::vector<std::string> hosts = {},
                       std::vector<std::string> groups = {}, std::vector<std::string> classes = {},
                       std::vector<std::string> steps = {}, std::vector<std::string> jobs = {}) {
    Request r;
    r.flag = flag;
    r.users = std::move(users);
    r.hosts = std::move(hosts);
    r.groups = std::move(groups);
    r.classes = std::move(classes);
    r.steps = std::move(steps);
    r.jobs = std::move(jobs);
    return r;
}

class JobCacheTest : public ResMgrDaemonTest {
protected:
    JobCacheTest() {
        config.setMachines({"hostA"});
        for (char c = 'B'; c <= 'E'; c++) block.addHost(std::string("host") + c);
        config.setStanza("hostB", {"type = machine", "schedd_host = true"});
        config.setStanza("hostC", {"type = machine", "schedd_host = true", "schedd_fenced = true"});
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
    }

    // Job `number` of hostB's job-queue daemon, owned by `owner`, with
    // steps "hostB.<number>.<i>". No reference is taken for the caller.
    static Job* makeJob(int number, const std::string& owner, const std::vector<StepSpec>& steps,
                        const std::string& manager = "hostB") {
        Job* job = Job::allocate();
        std::string id = "hostB." + std::to_string(number);
        job->id(string(id.c_str()));
        job->name(string(manager.c_str()));
        job->number(number);
        Credential* c = Credential::allocate();
        c->userName(string(owner.c_str()));
        job->credential(*c);
        for (size_t i = 0; i < steps.size(); i++) {
            Step* s = Step::allocate();
            s->id(string((id + "." + std::to_string(i)).c_str()));
            s->state((Step::state_code)steps[i].state);
            s->flags(steps[i].flags);
            s->stepVars()->jobClass(string(steps[i].job_class.c_str()));
            s->stepVars()->group(string(steps[i].group.c_str()));
            job->addStep(s);
        }
        return job;
    }

    Header header(int origin) {
        Header h = resdHeader();
        h.origin = origin;
        return h;
    }

    // One 203 of `event` from the fake job-queue daemon: its ack (NO_ACK
    // when none came), once the cache has taken the event (it is applied
    // after the ack; the wait reads a D_FULLDEBUG line, so a caller whose
    // daemon logs less passes `wait_applied` false and waits its own way).
    // The event is released.
    int sendEvent(RmEvent* event, bool wait_applied = true) {
        const char* applied = "RmdEventInboundTransaction::do_command(): received event";
        const size_t before = log.count(applied);
        std::vector<unsigned> words = rmEventWords(event);
        Body body;
        appendWords(body, words);
        FakePeer schedd(block, "hostB");
        schedd.setTimeout(10000);
        if (!schedd.connect(address(), RESMGR_STREAM_PORT) ||
            !schedd.send(RmApiEventCmd, body, header(QV_XactSchedd)))
            return -100;
        int ack = schedd.ack();
        schedd.sendEndOfTransmission();
        if (ack == 0 && wait_applied && !waitUntil([&] { return log.count(applied) > before; }, 10000)) return -101;
        return ack;
    }

    // One 156: its ack.
    int moveSpool(const std::string& job, const std::string& old_host, const std::string& new_host) {
        FakePeer schedd(block, "hostB");
        schedd.setTimeout(10000);
        if (!schedd.connect(address(), RESMGR_STREAM_PORT) ||
            !schedd.send(MoveSpoolJobsCmd, Body().str(job).str(old_host).str(new_host), header(QV_XactSchedd)))
            return -100;
        int ack = schedd.ack();
        schedd.sendEndOfTransmission();
        return ack;
    }

    static void fill(Vector<string>& to, const std::vector<std::string>& from) {
        for (const std::string& s : from) to.insert(string(s.c_str()));
    }

    static std::vector<unsigned> requestWords(int code, const Request& r) {
        QueryParms* parms = new QueryParms();
        parms->get_ref("test");
        parms->flag = r.flag;
        parms->user_name = string(r.user.c_str());
        fill(parms->user_list, r.users);
        fill(parms->host_list, r.hosts);
        fill(parms->group_list, r.groups);
        fill(parms->class_list, r.classes);
        fill(parms->step_list, r.steps);
        fill(parms->job_list, r.jobs);
        for (int id : r.wanted) parms->enum_vector.insert(id);
        std::vector<unsigned> words = objectWords(QV_PROTOCOL_VERSION, routeWord(QV_XactAPI, QV_XactResd, code),
                                                  [&](QvStream& stream) { return parms->route(stream) != 0; });
        parms->rel_ref("test");
        return words;
    }

    // The decoded answer to `r` as `code` (31 or 231) from `client`.
    static Answer decode(const std::vector<unsigned>& words) {
        Answer a;
        a.came = readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
            for (;;) {
                Element* e = nullptr;
                if (!Element::route_decode(stream, e)) return false;
                if (e->sub_type() == QV_JobType) {
                    a.jobs.push_back(seen(static_cast<Job*>(e)));
                    Element::discard(e);
                } else if (e->sub_type() == QV_JobSummaryType) {
                    JobSummary* row = static_cast<JobSummary*>(e);
                    row->get_ref("Answer");
                    a.rows.push_back(row);
                } else {
                    int v = -1;
                    bool ok = e->to_int(v);
                    Element::discard(e);
                    a.ending = v;
                    return ok;
                }
            }
        });
        return a;
    }

    static SeenJob seen(Job* job) {
        SeenJob j;
        j.id = job->id().c_str();
        j.manager = job->name().c_str();
        j.listed = listedFieldsText(*job);
        JobStepList::cursor_t cursor = nullptr;
        for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
            SeenStep st;
            st.id = s->id().c_str();
            st.state = s->state();
            st.previous = s->previousState();
            st.completion_date = s->completionDate();
            st.return_code = s->returnCode();
            st.user_seconds = s->stepRusage() != nullptr ? s->stepRusage()->usage().ru_utime.tv_sec : 0;
            st.state_change_time = s->stateChangeTime();
            st.eligibility = s->eligibilityTime();
            j.steps.push_back(st);
        }
        return j;
    }

    // One query from a client on hostA: the raw words of the answer (empty
    // when none came).
    std::vector<unsigned> askWords(int code, const Request& r, int timeout_ms = 10000) {
        FakePeer client(block, "hostA");
        client.setTimeout(timeout_ms);
        Body body;
        appendWords(body, requestWords(code, r));
        std::vector<unsigned> words;
        if (!client.connect(address(), RESMGR_STREAM_PORT) || !client.send(code, body, header(QV_XactAPI)) ||
            !client.readRecord(words))
            return {};
        return words;
    }
    // The size in bytes of the answer to `r`; 0 when none came.
    size_t askSize(int code, const Request& r, int timeout_ms) {
        FakePeer client(block, "hostA");
        client.setTimeout(timeout_ms);
        Body body;
        appendWords(body, requestWords(code, r));
        size_t bytes = 0;
        if (!client.connect(address(), RESMGR_STREAM_PORT) || !client.send(code, body, header(QV_XactAPI)) ||
            !client.readRecordSize(bytes))
            return 0;
        return bytes;
    }
    Answer ask(int code, const Request& r) { return decode(askWords(code, r)); }
    Answer jobs(const Request& r) { return ask(QueryJobsCmd, r); }
    Answer all() {
        Request r;
        r.flag = QUERY_ALL;
        return jobs(r);
    }
};

}  // namespace qvharness

#endif
