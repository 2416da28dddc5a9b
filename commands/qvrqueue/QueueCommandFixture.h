// The fixture of qvrqueue's tests: the command run as a user runs it
// against a fake resource manager on hostA that answers the job query with
// jobs coded by the library, the summary with scripted rows, and journals
// each request; and the real resource manager told of jobs by a fake
// job-queue daemon.
#ifndef QV_COMMANDS_QVRQUEUE_QUEUE_COMMAND_FIXTURE_H
#define QV_COMMANDS_QVRQUEUE_QUEUE_COMMAND_FIXTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ApiTestInstallation.h"
#include "CommandRun.h"
#include "FakeSubmitter.h"
#include "ObjectWords.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/AddJobRmEvent.h"
#include "job/DeleteJobRmEvent.h"
#include "job/Job.h"
#include "job/JobStateChangeRmEvent.h"
#include "job/JobSummary.h"
#include "job/QueryFlags.h"
#include "job/QueryParms.h"
#include "job/Step.h"
#include "sdo/Element.h"

namespace qvharness {


// 2026-01-01 00:00 UTC.
const time_t T0 = 1767225600;

inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

inline QvMachine* filedMachine(const char* name) { return dynamic_cast<QvMachine*>(Machine::get_machine(name)); }

inline Step* stepOf(Job* job, int index) {
    std::vector<Step*> all = listed::steps(*job);
    return all[index];
}

// A job of `owner` submitted at `queued` with steps in `states`, each
// numbered and named after its place, of class "batch".
inline Job* jobOf(const std::string& host, int number, const std::string& owner, time_t queued,
           const std::vector<int>& states, const std::string& schedd = "hostB") {
    Job* job = newSubmittedJob(host, number, owner, 1000 + number, (int)states.size());
    job->host(schedd.c_str());
    job->submitHost(host.c_str());
    job->submitTime(queued);
    job->credential()->groupName(("g" + owner).c_str());
    for (size_t i = 0; i < states.size(); i++) {
        Step* s = stepOf(job, (int)i);
        s->number((int)i);
        s->name(("step" + std::to_string(i)).c_str());
        s->state((Step::state_code)states[i]);
        s->stepVars()->jobClass("batch");
    }
    return job;
}

inline void runningOn(Step* step, const char* machine) {
    MachineStatusSet::cursor_t c = nullptr;
    QvMachine* m = filedMachine(machine);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(step->machineStatus().insert_last(*m, c));
    step->machineStatus().attribute(*m, c)->state(Status::STATE_RUNNING);
}

inline bool writeEnding(QvStream& s) {
    Element* ending = Element::allocate_int(1);
    bool ok = ending->route(s) != 0;
    ending->deallocate();
    return ok && s.endofrecord(TRUE);
}

inline QueryParms* requestOf(const Received& r) {
    QueryParms* parms = new QueryParms();
    parms->get_ref("test");
    bool ok = readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
        Element* into = parms;
        return Element::route_decode(s, into) != 0;
    });
    EXPECT_TRUE(ok) << "the request decodes as QueryParms";
    return parms;
}

inline std::vector<std::string> texts(Vector<string>& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); i++) out.push_back(list[i].c_str());
    return out;
}

class QvrQueueTest : public ApiTestInstallation {
protected:
    QvrQueueTest() : rm(block, "hostA") { config.setMachines({"hostA", "hostB", "hostC", "hostD"}); }
    ~QvrQueueTest() override {
        rm.stop();
        for (Job* j : jobs) j->rel_ref("newSubmittedJob");
    }

    // A row of the summary's answer; `missing` names a field the row is
    // written without (0: none).
    struct SummaryRow {
        std::string name;
        int running = 0, pending = 0, waiting = 0, held = 0, preempted = 0;
        int missing = 0;
    };

    // A row as the library codes it, or entry by entry without `missing`.
    static bool writeRow(QvStream& s, const SummaryRow& r) {
        JobSummary* row = new JobSummary(string(r.name.c_str()));
        row->get_ref("test");
        row->running = r.running;
        row->pending = r.pending;
        row->waiting = r.waiting;
        row->held = r.held;
        row->preempted = r.preempted;
        bool ok = true;
        if (r.missing == 0) {
            ok = row->route(s) != 0;
        } else {
            int tag = QV_JobSummaryType;
            ok = s.route(tag);
            const std::pair<int, Element*> entries[] = {
                {QV_VarJobSummaryName, Element::allocate_string(r.name.c_str())},
                {QV_VarJobSummaryRunningCount, Element::allocate_int(r.running)},
                {QV_VarJobSummaryPendingCount, Element::allocate_int(r.pending)},
                {QV_VarJobSummaryWaitingCount, Element::allocate_int(r.waiting)},
                {QV_VarJobSummaryHeldCount, Element::allocate_int(r.held)},
                {QV_VarJobSummaryPreemptedCount, Element::allocate_int(r.preempted)}};
            for (const auto& entry : entries) {
                int id = entry.first;
                if (ok && id != r.missing) ok = s.route(id) && entry.second->route(s);
                entry.second->deallocate();
            }
            int end = QV_EndOfContext;
            ok = ok && s.route(end);
        }
        row->rel_ref("test");
        return ok;
    }

    // The fake answers every job query with `jobs` (the medium form under
    // its own code) and every summary with `summary_rows`.
    void serve() {
        rm.answer(QueryJobsCmd, FakePeer::Reply::custom([this](QvStream& s, const Received& r) {
            std::lock_guard<std::mutex> hold(served_lock);
            QueryParms* parms = requestOf(r);
            bool medium = (parms->flag & QUERY_MEDIUM) != 0;
            parms->rel_ref("test");
            s.routeFlag(routeWord(QV_XactResd, QV_XactCommand, medium ? QueryJobMediumCmd : QueryJobsCmd));
            for (Job* j : jobs)
                if (!j->route(s)) return false;
            return writeEnding(s);
        }));
        rm.answer(QueryJobQueueSummaryCmd, FakePeer::Reply::custom([this](QvStream& s, const Received&) {
            std::lock_guard<std::mutex> hold(served_lock);
            for (const SummaryRow& row : summary_rows)
                if (!writeRow(s, row)) return false;
            return writeEnding(s);
        }));
        ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
    }

    CommandOutcome run(const std::vector<std::string>& args, Catalogs catalogs = Catalogs::FOUND) {
        std::vector<std::string> argv = {QV_QVRQUEUE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = commandEnvironment(segments, "hostC", catalogs);
        env.push_back("TZ=UTC");
        // The test changes `jobs` and `summary_rows` between runs, and the
        // fake serves them on its own thread: taking its lock on both sides
        // of the run orders the two.
        { std::lock_guard<std::mutex> hold(served_lock); }
        CommandOutcome outcome = runCommand(argv, env, tree.root());
        { std::lock_guard<std::mutex> hold(served_lock); }
        return outcome;
    }

    // The job requests the fake took, in order.
    std::vector<Received> requests() {
        std::vector<Received> got;
        for (const Received& r : rm.journal())
            if (!r.endOfTransmission()) got.push_back(r);
        return got;
    }

    FakePeer rm;
    std::vector<Job*> jobs;
    std::vector<SummaryRow> summary_rows;
    std::mutex served_lock;  // held while the fake serves jobs or summary_rows
};

const std::string NO_JOBS = "qvrq: There is currently no job status to report.";
const std::string NOT_ENFORCED = "qvrq: Consumable resources are not being enforced for this cluster.";

// hostB's job-queue daemon, played by a fake peer, tells the real resource
// manager of a job of two idle steps, of its first step running, then of
// both ended and the job deleted: qvrqueue lists what the cache holds each
// time.
class QvrQueueResMgrTest : public QvrQueueTest {
protected:
    // One 203 from hostB; its acknowledgement comes before it is applied.
    void tell(RmEvent* event) {
        std::vector<unsigned> words = rmEventWords(event);
        Body body;
        appendWords(body, words);
        Header h;
        h.destination = QV_XactResd;
        FakePeer schedd(block, "hostB");
        ASSERT_TRUE(schedd.connect(block.addressOf("hostA"), API_RESMGR_PORT));
        ASSERT_TRUE(schedd.send(RmApiEventCmd, body, h));
        ASSERT_EQ(0, schedd.ack());
        schedd.sendEndOfTransmission();
    }
    void stepState(const char* step, Step::state_code state) {
        JobStateChangeRmEvent* e = JobStateChangeRmEvent::createNew();
        e->step_id = string(step);
        e->new_state = state_to_qvr_step_state(state);
        tell(e);
    }
    // Runs qvrqueue until its output is `expected` (at most 10 s).
    bool listsWithin(const std::string& expected, std::string& last) {
        return waitUntil(
            [&] {
                CommandOutcome o = run({});
                last = o.out + o.err;
                return o.status == 0 && o.out == expected;
            },
            10000, 20);
    }
};

}  // namespace qvharness

#endif
