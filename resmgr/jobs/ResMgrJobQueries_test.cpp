// Job queries and job queue summaries at a real resource manager, answered
// from the cache that a fake job-queue daemon fills with add events.
#include <functional>

#include "FakeSubmitter.h"
#include "JobCacheTest.h"
#include "job/AddJobRmEvent.h"
#include "job/AllJobsRmEvent.h"
#include "job/DeleteJobRmEvent.h"
#include "job/UpdateStepRmEvent.h"

namespace qvharness {
namespace {

using Steps = std::vector<StepSpec>;

// Fills the cache through events and compares whole answers with expected text. step and makeJob
// build the jobs, add sends one and insists on an acknowledgement of 0, and shape flattens an
// answer into a string in which the order, the grouping and repeats of jobs all show. Several
// tests are tables; in the user filter test the rows build on the cache the earlier ones left,
// while in the selection and summary tables they only read. Tests that need special settings make
// them before startServing, and every test starts its daemon before it adds a job.
StepSpec step(int state, const char* job_class = "small", const char* group = "g1", int flags = 0) {
    StepSpec s;
    s.state = state;
    s.job_class = job_class;
    s.group = group;
    s.flags = flags;
    return s;
}

class ResMgrJobQueriesTest : public JobCacheTest {
public:
    using JobCacheTest::ask;

    // An ASSERT leaves only the function it stands in, so callers wrap add in
    // ASSERT_NO_FATAL_FAILURE to stop as well. It is public because lambdas inside the tests call
    // it through a reference to this class, which protected access would not allow.
    void add(Job* job) {
        AddJobRmEvent* e = AddJobRmEvent::createNew();
        e->job(job);
        ASSERT_EQ(0, sendEvent(e));
    }

protected:
    // hostB.1 (alice, 3 steps: small/g1, large/g1, small/g2), hostB.2 (bob,
    // one large/g2 step), hostB.3 (alice, one small/g1 step).
    void fillCache() {
        // Owner, class and group vary separately, so the filters pick different subsets: class
        // small with user alice leaves out hostB.1.1, and group g2 takes hostB.1.2 and hostB.2.0.
        ASSERT_NO_FATAL_FAILURE(add(makeJob(1, "alice",
                                            {step(Step::STATE_RUNNING), step(Step::STATE_IDLE, "large"),
                                             step(Step::STATE_IDLE, "small", "g2")})));
        ASSERT_NO_FATAL_FAILURE(add(makeJob(2, "bob", {step(Step::STATE_IDLE, "large", "g2")})));
        ASSERT_NO_FATAL_FAILURE(add(makeJob(3, "alice", {step(Step::STATE_IDLE)})));
    }
    // Jobs and steps keep the order they were written in, so a job written twice would show twice.
    // Steps 0 and 2 of hostB.1 followed by hostB.3 give "hostB.1: hostB.1.0 hostB.1.2; hostB.3:
    // hostB.3.0"; no jobs give the empty text.
    static std::string shape(const Answer& a) {
        std::string s;
        for (const SeenJob& j : a.jobs) s += (s.empty() ? "" : "; ") + j.id + ": " + j.stepIds();
        return s;
    }
};

TEST_F(ResMgrJobQueriesTest, AnEmptyCacheAnswersTheEndingIntegerAlone) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    Answer a = all();
    ASSERT_TRUE(a.came) << log.text();
    EXPECT_TRUE(a.jobs.empty());
    Request r;
    r.flag = QUERY_ALL;
    Answer summary = ask(QueryJobQueueSummaryCmd, r);
    ASSERT_TRUE(summary.came);
    // The whole-queue row is written even with no step to count, unnamed and with zeros.
    ASSERT_EQ(1u, summary.rows.size());
    EXPECT_EQ("", std::string(summary.rows[0]->name.c_str()));
    EXPECT_EQ(0, summary.rows[0]->waiting + summary.rows[0]->running + summary.rows[0]->held);
}

TEST_F(ResMgrJobQueriesTest, SelectionsWriteEachJobOnceWithItsSelectedSteps) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(fillCache());
    // hostB.1.1 leaves the cache with its job's replacement below.
    struct Case {
        const char* name;
        Request request;
        // The empty text means that the answer came but held no job, as for a user filter with no
        // users listed: such a filter passes nothing rather than everything.
        std::string shape;
    } cases[] = {
        {"all jobs, every step", request(QUERY_ALL), "hostB.1: hostB.1.0 hostB.1.1 hostB.1.2; hostB.2: hostB.2.0; hostB.3: hostB.3.0"},
        {"all jobs whatever QUERY_MEDIUM says", request(QUERY_ALL | QUERY_MEDIUM), "hostB.1: hostB.1.0 hostB.1.1 hostB.1.2; hostB.2: hostB.2.0; hostB.3: hostB.3.0"},
        {"user filter with an empty user list", request(QUERY_USER), ""},
        {"user filter", request(QUERY_USER, {"alice"}), "hostB.1: hostB.1.0 hostB.1.1 hostB.1.2; hostB.3: hostB.3.0"},
        {"user and class together", request(QUERY_USER | QUERY_CLASS, {"alice"}, {}, {}, {"small"}), "hostB.1: hostB.1.0 hostB.1.2; hostB.3: hostB.3.0"},
        {"group filter", request(QUERY_GROUP, {}, {}, {"g2"}), "hostB.1: hostB.1.2; hostB.2: hostB.2.0"},
        {"host filter names the manager", request(QUERY_HOST, {}, {"hostC"}), ""},
        {"host filter", request(QUERY_HOST, {}, {"hostB"}), "hostB.1: hostB.1.0 hostB.1.1 hostB.1.2; hostB.2: hostB.2.0; hostB.3: hostB.3.0"},
        {"comparisons are exact", request(QUERY_USER, {"Alice"}), ""},
        {"two steps of one job go out as one job with both", request(0, {}, {}, {}, {}, {"hostB.1.2", "hostB.1.0"}), "hostB.1: hostB.1.0 hostB.1.2"},
        {"a job list ignores the user filter", request(QUERY_USER, {"carol"}, {}, {}, {}, {}, {"hostB.2"}), "hostB.2: hostB.2.0"},
        {"a job named twice is written once", request(0, {}, {}, {}, {}, {}, {"hostB.3", "hostB.3"}), "hostB.3: hostB.3.0"},
        {"a job list with QUERY_MEDIUM", request(QUERY_MEDIUM, {}, {}, {}, {}, {}, {"hostB.2"}), "hostB.2: hostB.2.0"},
        {"job and step lists together", request(0, {}, {}, {}, {}, {"hostB.1.1"}, {"hostB.3", "hostB.9"}), "hostB.3: hostB.3.0; hostB.1: hostB.1.1"},
        {"no list and no filter: every step", request(0), "hostB.1: hostB.1.0 hostB.1.1 hostB.1.2; hostB.2: hostB.2.0; hostB.3: hostB.3.0"},
    };
    // A job list switches the filters off, which is why hostB.2 comes back although the user
    // filter names carol. Listed jobs go out before listed steps, and the steps of one job keep
    // the job's order, not the request's: asking for hostB.1.2 and hostB.1.0 gives 0 before 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = jobs(c.request);
        ASSERT_TRUE(a.came) << log.text();
        EXPECT_EQ(c.shape, shape(a));
        EXPECT_EQ(0, a.ending) << "alice is no administrator";
    }
    // An unknown id in a job list is logged and skipped; the rest of the request is still
    // answered.
    EXPECT_EQ(1, log.count("Job hostB.9 does not exist"));

    // A listed job with a step no longer cached is written with the steps
    // that are: hostB.22.1 is first cached for hostB.23, which then goes.
    Job* owner = makeJob(23, "alice", {step(Step::STATE_IDLE)});
    owner->steps()->first()->id("hostB.22.1");
    ASSERT_NO_FATAL_FAILURE(add(owner));
    // hostB.22.1 is already in the step tree, so only steps 0 and 2 of this job enter it, yet the
    // job is added and acknowledged.
    ASSERT_NO_FATAL_FAILURE(add(makeJob(22, "alice", {step(Step::STATE_IDLE), step(Step::STATE_IDLE), step(Step::STATE_IDLE)})));
    DeleteJobRmEvent* del = DeleteJobRmEvent::createNew();
    del->jobId("hostB.23");
    // Deleting hostB.23 takes hostB.22.1 out of the tree with it. hostB.22 still lists three
    // steps, of which two are cached.
    ASSERT_EQ(0, sendEvent(del));
    Request by_job = request(0, {}, {}, {}, {}, {}, {"hostB.22"});
    EXPECT_EQ("hostB.22: hostB.22.0 hostB.22.2", shape(jobs(by_job)));
}

// The user filter, answered from the jobs of the listed users, gives what a
// walk of every cached step gives, while jobs come, are replaced, go and
// change owner. Each step's group is its owner's name, so that the group
// filter (which walks the steps) answers the same question beside it.
TEST_F(ResMgrJobQueriesTest, TheUserFilterAnswersAsAWalkOfEveryStepWould) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    auto owned = [](int number, const std::string& owner, std::vector<int> states) {
        Steps steps;
        for (int state : states) steps.push_back(step(state, "small", owner.c_str()));
        return makeJob(number, owner, steps);
    };
    auto replace = [&](Job* job) {
        AllJobsRmEvent* all = AllJobsRmEvent::createNew();
        all->addJob(job);
        ASSERT_EQ(0, sendEvent(all));
    };
    // A refused delete is acknowledged with 0 too, which the case of the running hostB.12 relies
    // on.
    auto remove = [&](const char* id) {
        DeleteJobRmEvent* del = DeleteJobRmEvent::createNew();
        del->jobId(id);
        ASSERT_EQ(0, sendEvent(del));
    };
    const int IDLE = Step::STATE_IDLE, RUNNING = Step::STATE_RUNNING;
    using Users = std::vector<std::string>;
    // The rows run in order on one cache, and those with an empty act look again at what the rows
    // before left. Moving a row can change the expected text of later ones.
    struct Case {
        const char* name;
        std::function<void()> act;
        Users users;
        std::string shape;
    } cases[] = {
        {"jobs added out of their ids' order come in step id order",
         [&] {
             // Added as 9, 10, 11, 2 but answered as 11, 2, 9 for alice, because ids sort as text:
             // '1' comes before '2'.
             for (Job* job : {owned(9, "alice", {IDLE}), owned(10, "bob", {IDLE, IDLE}), owned(11, "alice", {IDLE, IDLE}),
                              owned(2, "alice", {IDLE})})
                 ASSERT_NO_FATAL_FAILURE(add(job));
         },
         {"alice"}, "hostB.11: hostB.11.0 hostB.11.1; hostB.2: hostB.2.0; hostB.9: hostB.9.0"},
        {"two users' jobs interleave, a user named twice counts once", [] {}, {"bob", "alice", "bob"},
         "hostB.10: hostB.10.0 hostB.10.1; hostB.11: hostB.11.0 hostB.11.1; hostB.2: hostB.2.0; hostB.9: hostB.9.0"},
        {"an add for a cached id files nothing under its owner",
         [&] { ASSERT_NO_FATAL_FAILURE(add(owned(9, "carol", {IDLE}))); }, {"carol"}, ""},
        {"a replacement by the same owner brings its new steps",
         [&] { ASSERT_NO_FATAL_FAILURE(replace(owned(11, "alice", {IDLE, IDLE, IDLE}))); }, {"alice"},
         "hostB.11: hostB.11.0 hostB.11.1 hostB.11.2; hostB.2: hostB.2.0; hostB.9: hostB.9.0"},
        {"a replacement by another owner moves the job to it",
         [&] { ASSERT_NO_FATAL_FAILURE(replace(owned(9, "bob", {IDLE}))); }, {"bob"},
         "hostB.10: hostB.10.0 hostB.10.1; hostB.9: hostB.9.0"},
        {"the former owner no longer has it", [] {}, {"alice"},
         "hostB.11: hostB.11.0 hostB.11.1 hostB.11.2; hostB.2: hostB.2.0"},
        {"a deleted job goes", [&] { ASSERT_NO_FATAL_FAILURE(remove("hostB.2@hostB")); }, {"alice"},
         "hostB.11: hostB.11.0 hostB.11.1 hostB.11.2"},
        {"a job kept by a refused delete stays",
         [&] {
             // A running step makes deleteJob give -2 before anything is dequeued, so the job also
             // stays filed under carol.
             ASSERT_NO_FATAL_FAILURE(add(owned(12, "carol", {RUNNING})));
             ASSERT_NO_FATAL_FAILURE(remove("hostB.12@hostB"));
         },
         {"carol"}, "hostB.12: hostB.12.0"},
        {"a replaced step is answered in its job",
         [&] {
             Job* newer = owned(10, "bob", {RUNNING, IDLE});
             UpdateStepRmEvent* update = UpdateStepRmEvent::createNew();
             // Only this step is sent, not the job. updateStep deletes the old step from the job's
             // list and adds the new one, which is expected at the end: hostB.10.1, then
             // hostB.10.0.
             update->step(newer->steps()->first());
             ASSERT_EQ(0, sendEvent(update));
             newer->get_ref("test");
             newer->rel_ref("test");
         },
         {"bob"}, "hostB.10: hostB.10.1 hostB.10.0; hostB.9: hostB.9.0"},
        // The steps that go out are chosen by id: hostB.22 writes its own
        // hostB.22.1 beside hostB.23's cached one.
        {"a step id cached for another owner's job selects that id in both",
         [&] {
             Job* first = owned(23, "carol", {IDLE});
             // Renamed before the add, so that the step tree files carol's step under an id that
             // belongs to alice's job by its number. The add of hostB.22 then finds the id taken.
             first->steps()->first()->id("hostB.22.1");
             ASSERT_NO_FATAL_FAILURE(add(first));
             ASSERT_NO_FATAL_FAILURE(add(owned(22, "alice", {IDLE, IDLE, IDLE})));
         },
         {"alice", "carol"},
         "hostB.11: hostB.11.0 hostB.11.1 hostB.11.2; hostB.12: hostB.12.0; hostB.22: hostB.22.0 hostB.22.1 hostB.22.2; "
         "hostB.23: hostB.22.1"},
        {"the step id leaves the cache with that job",
         [&] { ASSERT_NO_FATAL_FAILURE(remove("hostB.23@hostB")); }, {"alice", "carol"},
         "hostB.11: hostB.11.0 hostB.11.1 hostB.11.2; hostB.12: hostB.12.0; hostB.22: hostB.22.0 hostB.22.2"},
        {"an unknown user", [] {}, {"dave"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.act());
        Answer by_user = jobs(request(QUERY_USER, c.users));
        ASSERT_TRUE(by_user.came) << log.text();
        EXPECT_EQ(c.shape, shape(by_user));
        // The group filter reaches the same steps without the owner index, so an entry the index
        // kept too long or lost would make the two texts differ.
        EXPECT_EQ(shape(jobs(request(QUERY_GROUP, {}, {}, c.users))), shape(by_user));
    }
}

// A job from the submitter with every field the job listings read comes
// back from the cache with the values sent.
TEST_F(ResMgrJobQueriesTest, EveryListedFieldIsAnsweredAsSent) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    Job* job = newSubmittedJob("hostB", 4, "alice", 1001, 2, ListedValue::TYPICAL);
    job->name("hostB");
    // Taken before the job is sent, while the test still holds it unchanged.
    const std::string sent = listedFieldsText(*job);
    ASSERT_NO_FATAL_FAILURE(add(job));
    // Drops the reference that came with newSubmittedJob, once the event has been acknowledged.
    job->rel_ref("newSubmittedJob");
    Answer a = all();
    ASSERT_TRUE(a.came) << log.text();
    const SeenJob* seen = a.job("hostB.4");
    ASSERT_NE(nullptr, seen) << a.jobIds();
    EXPECT_EQ(sent, seen->listed);
}

TEST_F(ResMgrJobQueriesTest, TheRequestedFieldsAloneGoOut) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(fillCache());
    Request r = request(QUERY_ALL);
    r.wanted = {QV_VarJobName};
    // Raw words are compared because both requests select the same three jobs, so a shorter answer
    // can only come from fields left out.
    std::vector<unsigned> some = askWords(QueryJobsCmd, r);
    std::vector<unsigned> every = askWords(QueryJobsCmd, request(QUERY_ALL));
    ASSERT_FALSE(some.empty());
    EXPECT_LT(some.size(), every.size());
}

TEST_F(ResMgrJobQueriesTest, BrokenRequestsAndRefusedUsersGetWhatTheyShould) {
    config.set("QUIVR_ADMIN", "root");
    config.set("QUERY_USER_VALIDATION", "true");
    config.set("SECURITY_METHOD", "NONE");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(fillCache());
    // A user unknown on this host: the ending integer alone. (With
    // credentials on, the framework refuses such a peer before the body.)
    Request unknown = request(QUERY_ALL);
    unknown.user = "no-such-user-here";
    // Two request codes, one refusal each, which gives the 2 in the log count below.
    for (int code : {QueryJobsCmd, QueryJobQueueSummaryCmd}) {
        SCOPED_TRACE(code);
        Answer a = ask(code, unknown);
        ASSERT_TRUE(a.came) << log.text();
        EXPECT_TRUE(a.jobs.empty());
        EXPECT_TRUE(a.rows.empty());
        EXPECT_EQ(0, a.ending);
    }
    EXPECT_EQ(2, log.count("Error found processing Query command"));
    // A user of this host on the administrator list.
    Request root = request(QUERY_ALL);
    root.user = "root";
    Answer a = jobs(root);
    EXPECT_EQ(3u, a.jobs.size());
    // The ending integer is 1 for an administrator and 0 for others; alice got 0 in the selection
    // test.
    EXPECT_EQ(1, a.ending);
    // A request that cannot be read: logged, no answer.
    for (int code : {QueryJobsCmd, QueryJobQueueSummaryCmd}) {
        FakePeer client(block, "hostA");
        client.setTimeout(3000);
        ASSERT_TRUE(client.connect(address(), RESMGR_STREAM_PORT));
        // The header names a known request code, but the body holds two integers where QueryParms
        // are expected, so reading fails only after the command has been chosen.
        ASSERT_TRUE(client.send(code, Body().i32(12345).i32(7), header(QV_XactAPI)));
        std::vector<unsigned> words;
        EXPECT_FALSE(client.readRecord(words));
    }
    EXPECT_TRUE(waitUntil([&] { return log.count("QueryJobs cannot receive QueryParms.") == 1; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return log.count("QueryJobQueueSummary cannot receive QueryParms.") == 1; }, 10000));
}

// What a peer names reaches the log escaped and cut short: the user a
// query claims (any local user sends one) and the ids of the jobs a
// job-queue daemon reports. A line end forges no line and a megabyte costs
// a line of a few hundred bytes.
TEST_F(ResMgrJobQueriesTest, ReceivedNamesAreLoggedEscapedAndBounded) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    const std::string forged = "alice\nFORGED line";
    // This adds 1048576 letters to the first five, far over what a log line may take.
    const std::string huge = "alice" + std::string(1 << 20, 'a');
    // A query of `code` claiming `text` as its user.
    auto query = [](int code) {
        // Bound to the request code and called once per text; only came matters here, as the real
        // check is on the log.
        return [code](ResMgrJobQueriesTest& t, const std::string& text) {
            Request r = request(QUERY_ALL);
            r.user = text;
            EXPECT_TRUE(t.ask(code, r).came);
        };
    };
    struct Case {
        const char* what;
        std::function<void(ResMgrJobQueriesTest&, const std::string& text)> send;
        const char* shown;
    } cases[] = {
        {"jobs query", query(QueryJobsCmd), "QueryJobs: by alice\\nFORGED line from"},
        {"summary query", query(QueryJobQueueSummaryCmd), "qvq: by alice\\nFORGED line from"},
        {"job event",
         [](ResMgrJobQueriesTest& t, const std::string& text) {
             Job* job = makeJob(1, "alice", {step(Step::STATE_IDLE)});
             // addJob logs the job's id, so the text under test takes its place.
             job->id(text.c_str());
             ASSERT_NO_FATAL_FAILURE(t.add(job));
         },
         "Job alice\\nFORGED line added to jobpath"},
    };
    for (const Case& c : cases) {
        // Counted before sending, so that a shortened line from an earlier case cannot satisfy the
        // wait.
        int cut = log.count("more bytes)");
        for (const std::string* text : {&forged, &huge}) ASSERT_NO_FATAL_FAILURE(c.send(*this, *text)) << c.what;
        EXPECT_TRUE(log.waitForLine(c.shown, 10000)) << c.what << log.text();
        EXPECT_TRUE(waitUntil([&] { return log.count("more bytes)") > cut; }, 10000)) << c.what;
    }
    for (const std::string& line : log.lines()) {
        // A raw line end would start a new log line with FORGED at position 0; escaped, the word
        // stands further in.
        EXPECT_NE(0u, line.find("FORGED")) << "a forged line";
        EXPECT_LT(line.size(), 2048u) << line.substr(0, 200);
    }
}

TEST_F(ResMgrJobQueriesTest, SummariesCountStepsByStateInTheirRows) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    const int HOLD = Step::FLAG_USER_HOLD, EXITS_OK = Step::FLAG_JOB_USER_EXITS_OK;
    ASSERT_NO_FATAL_FAILURE(add(makeJob(1, "alice",
                                        {step(Step::STATE_RUNNING, "small"), step(Step::STATE_IDLE, "small"),
                                         step(Step::STATE_IDLE, "large", "g1", HOLD),
                                         step(Step::STATE_IDLE, "large", "g1", HOLD | EXITS_OK)})));
    ASSERT_NO_FATAL_FAILURE(add(makeJob(2, "bob",
                                        {step(Step::STATE_HOLD, "small", "g2"), step(Step::STATE_PENDING, "small", "g2"),
                                         step(Step::STATE_COMPLETED, "small", "g2"),
                                         step(Step::STATE_PREEMPTED, "large", "g2")})));
    ASSERT_NO_FATAL_FAILURE(add(makeJob(3, "alice", {step(Step::STATE_RUNNING, "small")})));
    // Rows as "name:running/pending/waiting/held/preempted".
    struct Case {
        const char* name;
        int flag;
        // Traced for the whole queue, ":2/1/2/2/1": hostB.1.0 and hostB.3.0 run, hostB.2.1 is
        // pending, hostB.1.1 and hostB.1.2 wait, hostB.1.3 and hostB.2.0 are held, and hostB.2.3
        // is preempted. hostB.1.2 has only the user hold flag and so still waits, while hostB.1.3
        // carries both flags. The completed hostB.2.2 is in no column.
        std::string rows;
    } cases[] = {
        {"whole queue; completed steps count nowhere", QUERY_ALL, ":2/1/2/2/1"},
        {"by user: a hold counts as held only with FLAG_JOB_USER_EXITS_OK", QUERY_USER, "alice:2/0/2/1/0 bob:0/1/0/1/1"},
        {"by class", QUERY_CLASS, "small:2/1/1/1/0 large:0/0/1/1/1"},
        {"by group", QUERY_GROUP, "g1:2/0/2/1/0 g2:0/1/0/1/1"},
        {"user before class", QUERY_USER | QUERY_CLASS, "alice:2/0/2/1/0 bob:0/1/0/1/1"},
        {"class before group", QUERY_CLASS | QUERY_GROUP, "small:2/1/1/1/0 large:0/0/1/1/1"},
        {"no row asked for", QUERY_HOST, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = request(c.flag);
        r.users = {"carol"};  // the lists never restrict the counts
        Answer a = ask(QueryJobQueueSummaryCmd, r);
        ASSERT_TRUE(a.came) << log.text();
        // Rows are joined in the order received, so the expected text also fixes which row comes
        // first.
        std::string rows;
        for (JobSummary* row : a.rows)
            rows += (rows.empty() ? "" : " ") + std::string(row->name.c_str()) + ":" + std::to_string(row->running) +
                    "/" + std::to_string(row->pending) + "/" + std::to_string(row->waiting) + "/" +
                    std::to_string(row->held) + "/" + std::to_string(row->preempted);
        EXPECT_EQ(c.rows, rows);
    }
}

}  // namespace
}  // namespace qvharness
