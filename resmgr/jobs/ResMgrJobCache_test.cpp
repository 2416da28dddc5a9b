// The job cache at a real resource manager: a fake job-queue daemon sends
// job events, eligibility reports and move-spool questions; what the cache
// holds is read back with job queries.
#include <atomic>
#include <chrono>
#include <thread>

#include "JobCacheTest.h"
#include "jobs/MoveSpoolJobsInboundTransaction.h"
#include "job/AddJobRmEvent.h"
#include "job/AllJobsRmEvent.h"
#include "job/DeleteJobRmEvent.h"
#include "job/JobIdChangedRmEvent.h"
#include "job/JobStateChangeRmEvent.h"
#include "job/MachineDownRmEvent.h"
#include "job/UpdateStepRmEvent.h"

namespace qvharness {
namespace {

// Plays the job-queue daemon's side: small builders make events, sendAll sends them in order and
// checks each acknowledgement, and a query afterwards shows what the cache made of them. The table
// of event kinds runs against one daemon whose cache is not emptied between cases, so each case
// leaves its jobs for the later ones and the last case lists what remains. The other tests cover
// eligibility reports, the answers to move-spool questions, and clients querying while jobs are
// replaced and deleted. Log lines are counted where an answer alone cannot show that something was
// refused.
AddJobRmEvent* addEvent(Job* job) {
    AddJobRmEvent* e = AddJobRmEvent::createNew();
    e->job(job);
    return e;
}

DeleteJobRmEvent* deleteEvent(const std::string& id) {
    DeleteJobRmEvent* e = DeleteJobRmEvent::createNew();
    e->jobId(string(id.c_str()));
    return e;
}

// A negative user_seconds sends no usage at all, so 0 stays usable as a real figure.
JobStateChangeRmEvent* stateEvent(const std::string& step, int state, time_t date = 0, int code = 0,
                                  long long user_seconds = -1) {
    JobStateChangeRmEvent* e = JobStateChangeRmEvent::createNew();
    e->step_id = string(step.c_str());
    e->new_state = state_to_qvr_step_state((Step::state_code)state);
    e->completion_date = date;
    e->completion_code = code;
    if (user_seconds >= 0) {
        Rusage* usage = Rusage::allocate();
        struct rusage ru = {};
        ru.ru_utime.tv_sec = user_seconds;
        usage->usage(ru);
        e->usage.reset(usage);
    }
    return e;
}

using Steps = std::vector<StepSpec>;
const StepSpec IDLE{};
const StepSpec RUNNING{Step::STATE_RUNNING};

class ResMgrJobCacheTest : public JobCacheTest {
protected:
    // Sends every event even after a failed one. An acknowledgement of 0 means the event was
    // taken, not that the cache changed: the refused delete of hostB.5 and the delete of the
    // unknown hostB.404 are acknowledged with 0 as well.
    bool sendAll(std::initializer_list<RmEvent*> events) {
        bool ok = true;
        for (RmEvent* e : events) {
            int ack = sendEvent(e);
            EXPECT_EQ(0, ack) << e->type_name();
            ok = ok && ack == 0;
        }
        return ok;
    }
};

// Each case works on jobs of its own numbers; the check reads the whole
// cache afterwards.
TEST_F(ResMgrJobCacheTest, EventsChangeTheCacheAsTheirKindsSay) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    struct Case {
        const char* name;
        std::function<void()> act;
        // Gets an answer fetched after act has run, holding every job cached so far, so a check
        // looks at its own job numbers.
        std::function<void(const Answer&)> check;
    } cases[] = {
        {"an add for a cached id changes nothing, not even its steps",
         [&] { sendAll({addEvent(makeJob(1, "alice", {IDLE, IDLE})), addEvent(makeJob(1, "bob", {IDLE, IDLE, IDLE}))}); },
         [&](const Answer& a) {
             ASSERT_NE(nullptr, a.job("hostB.1"));
             // The second add brought three steps for the same id; addJob stops at the duplicate
             // before it reaches the step tree, so two remain.
             EXPECT_EQ("hostB.1.0 hostB.1.1", a.job("hostB.1")->stepIds());
             EXPECT_EQ(1, log.count("Job hostB.1 already exists in jobpath"));
         }},
        {"all jobs replaces each listed job with its steps and keeps the others",
         [&] {
             sendAll({addEvent(makeJob(2, "alice", {IDLE})), addEvent(makeJob(3, "alice", {IDLE}))});
             AllJobsRmEvent* all = AllJobsRmEvent::createNew();
             // Job 2 grows from one step to three, job 4 is new, and job 3 is not listed, which
             // must not remove it.
             all->addJob(makeJob(2, "alice", {RUNNING, IDLE, IDLE}));
             all->addJob(makeJob(4, "alice", {IDLE}));
             sendAll({all});
         },
         [&](const Answer& a) {
             ASSERT_NE(nullptr, a.job("hostB.2"));
             EXPECT_EQ("hostB.2.0 hostB.2.1 hostB.2.2", a.job("hostB.2")->stepIds());
             EXPECT_EQ(Step::STATE_RUNNING, a.job("hostB.2")->steps[0].state);
             EXPECT_NE(nullptr, a.job("hostB.3"));
             EXPECT_NE(nullptr, a.job("hostB.4"));
         }},
        {"a delete is refused while a step is running-like, taken once it is not; ids carry the host",
         [&] {
             sendAll({addEvent(makeJob(5, "alice", {IDLE, RUNNING})), deleteEvent("hostB.5@hostB")});
             // Asked inside act because the refusal has to be seen before the second delete takes
             // the job away. An ASSERT here leaves only the lambda, and the check then runs all
             // the same.
             Answer kept = all();
             ASSERT_NE(nullptr, kept.job("hostB.5"));
             EXPECT_EQ("hostB.5.0 hostB.5.1", kept.job("hostB.5")->stepIds());
             sendAll({stateEvent("hostB.5.1@hostB", Step::STATE_COMPLETED, 1700000000, 0),
                      deleteEvent("hostB.5@hostB")});
         },
         [&](const Answer& a) {
             EXPECT_EQ(nullptr, a.job("hostB.5"));
             // Once, although two deletes were sent: by the second one the step had completed.
             EXPECT_EQ(1, log.count("Job hostB.5 not deleted because step hostB.5.1 in RUNNING state"));
             EXPECT_EQ(1, log.count("Step hostB.5.1: state change IDLE(old)->RUNNING(cur)->COMPLETED(new)"));
         }},
        {"a change to the current state sets date, code and usage only",
         [&] { sendAll({addEvent(makeJob(6, "alice", {RUNNING})), stateEvent("hostB.6.0@hostB", Step::STATE_RUNNING, 1234, 7, 42)}); },
         [&](const Answer& a) {
             ASSERT_NE(nullptr, a.job("hostB.6"));
             const SeenStep& s = a.job("hostB.6")->steps.at(0);
             EXPECT_EQ(Step::STATE_RUNNING, s.state);
             // Still IDLE because a change to the same state does not run Step::state again, which
             // the absent log line below confirms too.
             EXPECT_EQ(Step::STATE_IDLE, s.previous);
             EXPECT_EQ(1234, s.completion_date);
             EXPECT_EQ(7, s.return_code);
             EXPECT_EQ(42, s.user_seconds);
             EXPECT_EQ(0, log.count("Step hostB.6.0: state change"));
         }},
        {"a job id change renames only the manager; the job keeps its id",
         [&] {
             JobIdChangedRmEvent* moved = JobIdChangedRmEvent::createNew();
             moved->oldJobId = "hostB.7@hostB";
             moved->newJobId = "hostC.1@hostC";
             moved->newJobMgr = "hostC";
             sendAll({addEvent(makeJob(7, "alice", {IDLE})), moved});
         },
         [&](const Answer& a) {
             ASSERT_NE(nullptr, a.job("hostB.7"));
             EXPECT_EQ("hostC", a.job("hostB.7")->manager);
             EXPECT_EQ(nullptr, a.job("hostC.1"));
         }},
        {"a step update replaces the step in its job; an unknown step is not added",
         [&] {
             sendAll({addEvent(makeJob(8, "alice", {IDLE, IDLE}))});
             Job* newer = makeJob(8, "alice", {RUNNING, IDLE});
             UpdateStepRmEvent* update = UpdateStepRmEvent::createNew();
             update->step(newer->steps()->first());
             UpdateStepRmEvent* unknown = UpdateStepRmEvent::createNew();
             Job* other = makeJob(9, "alice", {IDLE});
             unknown->step(other->steps()->first());
             sendAll({update, unknown});
             // These jobs were never handed to an event, only their first steps, so the test takes
             // and drops a reference on each itself, after both events have been sent.
             newer->get_ref("test");
             newer->rel_ref("test");
             other->get_ref("test");
             other->rel_ref("test");
         },
         [&](const Answer& a) {
             ASSERT_NE(nullptr, a.job("hostB.8"));
             EXPECT_EQ(2u, a.job("hostB.8")->steps.size());
             // Counted over all steps, since a replaced step need not keep its place in the job's
             // list.
             int running = 0;
             for (const SeenStep& s : a.job("hostB.8")->steps) running += s.state == Step::STATE_RUNNING;
             EXPECT_EQ(1, running);
             EXPECT_EQ(nullptr, a.job("hostB.9"));
             EXPECT_EQ(1, log.count("Step hostB.9.0 not found, step can not be updated"));
         }},
        {"machine kinds and kinds above 13 are acknowledged and change nothing",
         [&] {
             MachineDownRmEvent* down = MachineDownRmEvent::createNew();
             RmEvent* unknown = new RmEvent((qvr_event_type)20);
             sendAll({down, unknown, deleteEvent("hostB.404"), stateEvent("hostB.404.0", Step::STATE_RUNNING)});
         },
         [&](const Answer& a) {
             // Job 5 was deleted in its own case and job 9 was never added, so both are absent;
             // the events sent in this case added and removed nothing.
             EXPECT_EQ("hostB.1 hostB.2 hostB.3 hostB.4 hostB.6 hostB.7 hostB.8", a.jobIds());
             EXPECT_EQ(1, log.count("Job hostB.404 not in jobpath Btree"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        Answer a = all();
        ASSERT_TRUE(a.came) << log.text();
        c.check(a);
    }
}

TEST_F(ResMgrJobCacheTest, EligibilityReportsSetTheStepsTime) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_EQ(0, sendEvent(addEvent(makeJob(1, "alice", {IDLE}))));
    // The first step is cached and the second is not. Each report gets a connection of its own,
    // and waiting for the daemon to close it is what tells the test that the report was handled,
    // as no answer is written.
    for (const char* step : {"hostB.1.0", "hostB.1.9"}) {
        FakePeer schedd(block, "hostB");
        ASSERT_TRUE(schedd.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(schedd.send(JobEligibleCmd, Body().str(step).i32(1700000123), header(QV_XactSchedd)));
        ASSERT_TRUE(schedd.sendEndOfTransmission());
        ASSERT_TRUE(schedd.closedByPeer(10000));
    }
    Answer a = all();
    ASSERT_NE(nullptr, a.job("hostB.1")) << log.text();
    EXPECT_EQ(1700000123, a.job("hostB.1")->steps.at(0).eligibility);
    EXPECT_EQ(1, log.count("Step hostB.1.9 not found"));
}

TEST_F(ResMgrJobCacheTest, MoveSpoolAnswersByFencesMachineRecordsAndTheCache) {
    // hostC is fenced by the configuration; hostD has no machine record.
    config.setStanza("hostE", {"type = machine", "schedd_host = true"});
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_EQ(0, sendEvent(addEvent(makeJob(1, "alice", {IDLE}))));
    using M = MoveSpoolJobsInboundTransaction;
    // Rows two to five change one field of the first row. The last changes both hosts, but hostD
    // counts as fenced by row two, so the fenced new host is the only thing wrong with it.
    struct Case {
        const char* name;
        std::string job, old_host, new_host;
        int ack;
    } cases[] = {
        {"old fenced, new known and not fenced, job cached", "hostB.1", "hostC", "hostB", M::MOVE_OK},
        {"an old host without a record counts as fenced", "hostB.1", "hostD", "hostB", M::MOVE_OK},
        {"job not cached", "hostB.2", "hostC", "hostB", M::NO_JOB},
        {"new host without a record", "hostB.1", "hostC", "hostD", M::NO_NEW_MACHINE},
        {"old daemon not fenced", "hostB.1", "hostE", "hostB", M::OLD_NOT_FENCED},
        {"new daemon fenced", "hostB.1", "hostD", "hostC", M::NEW_FENCED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ack, moveSpool(c.job, c.old_host, c.new_host)) << log.text();
    }
    // A request cut short gets no answer.
    FakePeer schedd(block, "hostB");
    // Bounds the wait for an answer that must not come: the body holds the job id only, and the
    // daemon stops at the first host it tries to read.
    schedd.setTimeout(3000);
    ASSERT_TRUE(schedd.connect(address(), RESMGR_STREAM_PORT));
    ASSERT_TRUE(schedd.send(MoveSpoolJobsCmd, Body().str("hostB.1"), header(QV_XactSchedd)));
    EXPECT_EQ(FakePeer::NO_ACK, schedd.ack());
    EXPECT_TRUE(waitUntil([&] { return log.count("Error receiving orig_schedd_host.") == 1; }, 10000));
}

// Queries from several clients while the fake job-queue daemon replaces
// and deletes jobs: every answer decodes and ends with its integer; a job
// comes with the steps it had as one whole.
TEST_F(ResMgrJobCacheTest, QueriesAnswerWhileEventsReplaceAndDeleteJobs) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    std::atomic<bool> stop{false};
    std::atomic<int> events{0};
    std::thread schedd([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for (int round = 0; !stop && std::chrono::steady_clock::now() < until; round++) {
            // Rounds cycle through four pairs of jobs. Round 5 gives n = 1: hostB.1 with three
            // steps and hostB.11 with one are sent as replacements, then hostB.1 is deleted while
            // hostB.11 stays.
            int n = round % 4;
            AllJobsRmEvent* replace = AllJobsRmEvent::createNew();
            replace->addJob(makeJob(n, "alice", {IDLE, IDLE, IDLE}));
            replace->addJob(makeJob(n + 10, "bob", {IDLE}));
            if (sendEvent(replace) == 0) events++;
            if (sendEvent(deleteEvent("hostB." + std::to_string(n) + "@hostB")) == 0) events++;
        }
    });
    std::atomic<int> answers{0}, broken{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; c++)
        clients.emplace_back([&, c] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
            while (std::chrono::steady_clock::now() < until) {
                Request r;
                // Even clients ask for every job and odd ones for one user's, so the walk of all
                // steps and the lookup by owner both run against the changes.
                if (c % 2 == 0) {
                    r.flag = UserCommand::QUERY_ALL;
                } else {
                    r.flag = UserCommand::QUERY_USER;
                    r.users = {"alice"};
                }
                Answer a = jobs(r);
                bool whole = a.came;
                // Jobs are sent with three steps or with one; two steps, or none, would be a job
                // seen half replaced.
                for (const SeenJob& j : a.jobs) whole = whole && (j.steps.size() == 3 || j.steps.size() == 1);
                (whole ? answers : broken)++;
            }
        });
    // The clients are joined before stop is set, so stop does not cut the events off while a query
    // is still running.
    for (std::thread& t : clients) t.join();
    stop = true;
    schedd.join();
    // Without these two, zero broken answers could also mean that nothing was sent or asked.
    EXPECT_GT(events.load(), 0);
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(0, broken.load()) << log.text();
    // The daemon is still whole and answers.
    EXPECT_TRUE(all().came);
}

}  // namespace
}  // namespace qvharness
