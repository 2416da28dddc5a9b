// The orders on one step or job through a running Quivr_schedd: the central
// manager's flags, priority and eligibility time, and the API's idle and
// delete, whose senders are threads switched to the users of each case.
#include <fcntl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ObjectWords.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "util/JobQueue.h"

namespace qvharness {
namespace {

const int NO_REPLY = FakePeer::NO_ACK;
const char* const OWNER = ORDINARY_NAME;       // the sender of the owner's cases
const char* const OTHER_OWNER = "qvowner";     // a user no sender is

// The store's steps as the test reads them back after the daemon ended.
std::vector<Job*>* scanned = nullptr;
// Takes no context argument, so it reaches its destination through the global `scanned`, which
// storedJobs sets just for the length of the scan. Outside that window the pointer is null and a
// call would dereference it.
int keepScanned(Job* job) {
    scanned->push_back(job);
    return 0;
}

// Tests here share one shape: store the job, serve, send orders from a fake peer, check the reply,
// the log and the journals of the fake managers, then read the store back. storeJob comes before
// serve, and storedJobs comes after the last order, since it ends the daemon.
class ScheddStepOrderTest : public ScheddDaemonTest {
protected:
    void SetUp() override {
        ScheddDaemonTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be asked for
        // again here before the fixture goes on.
        if (IsSkipped()) return;
        config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
    }

    void serve() {
        // Arranged before the daemon starts, so that the answer is already in place when its first
        // info transaction arrives.
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        ASSERT_NO_FATAL_FAILURE(startServing());
        // Holds the test back until the daemon has logged this step of its start, so no order is
        // sent earlier than that. A fatal failure in here leaves only serve(), which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    // One order from `host` as `who`; the reply int read within `reply_ms`,
    // NO_REPLY when none came.
    int order(const char* host, Who who, int code, const Body& body, int reply_ms = 10000) {
        // Also the result when connecting or sending fails, because a failed ASSERT leaves the
        // lambda early. The failure is recorded all the same, so a case that expects NO_REPLY
        // can't pass on a connection that never worked.
        int reply = NO_REPLY;
        runAs(who, [&] {
            FakePeer sender(block, host);
            sender.setTimeout(reply_ms);
            ASSERT_TRUE(sender.connect(address(), SCHEDD_PORT));
            ASSERT_TRUE(sender.send(code, body));
            reply = sender.ack();
            // Sent even when no reply came. The wait for the peer to close has its own ten seconds
            // and doesn't depend on `reply_ms`, which bounds the sender's reads.
            ASSERT_TRUE(sender.sendEndOfTransmission());
            EXPECT_TRUE(sender.closedByPeer(10000));
        });
        return reply;
    }

    // The central manager's order (from hostB, its machine).
    int cmOrder(int code, const Body& body, int reply_ms = 10000) {
        return order("hostB", DAEMON_USER, code, body, reply_ms);
    }

    // The reports of `code` the central manager received.
    std::vector<Received> reports(int code) {
        std::vector<Received> seen;
        // Malformed records are left out, so a count taken from this list covers readable reports
        // only.
        for (const Received& r : negotiator.journal())
            if (!r.malformed && r.code == code) seen.push_back(r);
        return seen;
    }

    // Ends the daemon and reads its store back.
    std::vector<Job*> storedJobs() {
        // The daemon has to be gone, with a zero exit status, before the queue is opened here: the
        // test then reads what was finally stored and doesn't share the files with a running
        // writer.
        EXPECT_TRUE(programs.signal(daemon, SIGTERM));
        EXPECT_EQ(0, exitStatus());
        std::vector<Job*> jobs;
        scanned = &jobs;
        {
            // The inner scope destroys the queue object before the jobs are returned, so callers
            // use the Job pointers after the store that produced them is closed.
            JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
            store.scan(keepScanned);
        }
        scanned = nullptr;
        return jobs;
    }

    // Starts a new cursor on each call, so repeated calls give the same first step and do not walk
    // the list.
    static Step* firstStep(Job* job) {
        JobStepList::cursor_t cursor = nullptr;
        return job->steps()->next(cursor);
    }
};

// Reads a removed report's step id and dispatch time.
void readReport(const Received& r, std::string& step_id, int& dispatched) {
    // The fields are read in the order they were sent, id first. Results go out through references
    // because ASSERT macros need a function that returns void.
    WordReader words(r.body);
    ASSERT_TRUE(words.str(step_id));
    ASSERT_TRUE(words.i32(dispatched));
}

TEST_F(ScheddStepOrderTest, FlagsForAnUnknownStepReadTwoFieldsReportItRemovedAndAck) {
    ASSERT_NO_FATAL_FAILURE(serve());
    // No hold times follow: an order that waited for them would not ack.
    EXPECT_EQ(1, cmOrder(JobFlagsCmd, Body().str("hostA.99.0").i32(16))) << log.text();
    ASSERT_TRUE(negotiator.waitForReceived(1, 10000));
    ASSERT_TRUE(waitUntil([&] { return !reports(JobRemovedCmd).empty(); }, 10000)) << log.text();
    std::vector<Received> removed = reports(JobRemovedCmd);
    ASSERT_EQ(1u, removed.size());
    std::string step_id;
    // Starts at a value the report should not carry, so the 0 expected below can only have come
    // from the message.
    int dispatched = -1;
    ASSERT_NO_FATAL_FAILURE(readReport(removed[0], step_id, dispatched));
    EXPECT_EQ("hostA.99.0", step_id);
    EXPECT_EQ(0, dispatched);
}

struct HoldFlagsCase {
    const char* name;
    int flags_before;
    int flags_after;
    const char* new_state;  // of the one state-change event; null: none
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const HoldFlagsCase& c, std::ostream* os) { *os << c.name; }

class ScheddHoldFlagsTest : public ScheddStepOrderTest,
                            public ::testing::WithParamInterface<HoldFlagsCase> {};

// The event follows the change between held and not held, not the change of the flag word. Going
// from a system hold to a user hold stores new flags, but the step is held before and after, so no
// event is expected; going from 0 to a user hold gives one event with HOLD.
TEST_P(ScheddHoldFlagsTest, AnIdleStepIsAnnouncedOnlyWhenItsHoldChanges) {
    const HoldFlagsCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        storeJob(1, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false, c.flags_before}}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // The id, the new flags and then three times. The distinct values show which field lands
    // where: 100 must come back as the hold time and 300 as the last system hold time.
    Body body = Body().str("hostA.1.0").i32(c.flags_after).i32(100).i32(200).i32(300);
    EXPECT_EQ(1, cmOrder(JobFlagsCmd, body)) << log.text();
    const char* event = "Send QVR_JOB_STEP_STATE_CHANGE_EVENT for step hostA.1.0";
    if (c.new_state != nullptr) {
        std::string line = std::string("JOB_FLAGS: Step hostA.1.0 new state ") + c.new_state + ".";
        EXPECT_TRUE(log.waitForLine(line.c_str(), 10000)) << log.text();
        EXPECT_EQ(1, log.count(event)) << log.text();
    } else {
        EXPECT_EQ(0, log.count(event)) << log.text();
    }
    std::vector<Job*> jobs = storedJobs();
    ASSERT_EQ(1u, jobs.size());
    Step* step = firstStep(jobs[0]);
    ASSERT_NE(nullptr, step);
    EXPECT_EQ(c.flags_after, step->flags());
    EXPECT_EQ(100, step->holdTime());
    EXPECT_EQ(300, step->lastSystemHoldTime());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ScheddHoldFlagsTest,
    ::testing::Values(HoldFlagsCase{"UserHoldSet", 0, Step::FLAG_USER_HOLD, "HOLD"},
                      HoldFlagsCase{"LastHoldCleared", Step::FLAG_SYSTEM_HOLD, 0, "IDLE"},
                      HoldFlagsCase{"OneHoldForAnother", Step::FLAG_SYSTEM_HOLD,
                                    Step::FLAG_USER_HOLD, nullptr},
                      HoldFlagsCase{"OtherBitsOnly", 0, 0x1, nullptr}),
    [](const ::testing::TestParamInfo<HoldFlagsCase>& info) { return std::string(info.param.name); });

TEST_F(ScheddStepOrderTest, EligibilityReachesTheResourceManagerAndIsNeverAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // Silence is the expected result, so the whole reply time is spent on each such order; 1500 ms
    // keeps that short.
    EXPECT_EQ(NO_REPLY, cmOrder(JobEligibleCmd, Body().str("hostA.1.0").i32(4321), 1500));
    // With no acknowledgement to wait for, the resource manager's journal is the sign that the
    // order was carried out. The lambda looks for the code alone; the fields are checked in the
    // loop below.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Received& r : resmgr.journal())
                if (r.code == JobEligibleCmd) return true;
            return false;
        },
        10000))
        << log.text();
    for (const Received& r : resmgr.journal()) {
        if (r.code != JobEligibleCmd) continue;
        WordReader words(r.body);
        std::string step_id;
        int eligible = 0;
        ASSERT_TRUE(words.str(step_id));
        ASSERT_TRUE(words.i32(eligible));
        EXPECT_EQ("hostA.1.0", step_id);
        EXPECT_EQ(4321, eligible);
    }
    // A step the daemon does not hold: nothing back either.
    EXPECT_EQ(NO_REPLY, cmOrder(JobEligibleCmd, Body().str("hostA.99.0").i32(5), 1500));
    EXPECT_TRUE(log.waitForLine("JOB ELIGIBILITY: Cannot find step hostA.99.0. Ignored!", 10000));
    std::vector<Job*> jobs = storedJobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(4321, firstStep(jobs[0])->eligibilityTime());
}

struct PriorityCase {
    const char* name;
    Step::state_code state;
    int stored_priority;
    bool reported_removed;
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class ScheddPriorityTest : public ScheddStepOrderTest,
                           public ::testing::WithParamInterface<PriorityCase> {};

// Both cases send priority 7 and both are acknowledged with 1, so the reply can't tell them apart.
// The stored priority does: 7 for the idle step, still 0 for the one pending removal, which also
// yields one removed report.
TEST_P(ScheddPriorityTest, ALiveStepTakesThePriorityAndARemovedOneIsReported) {
    const PriorityCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {{c.state, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(1, cmOrder(JobPrioCmd, Body().str("hostA.1.0").i32(7))) << log.text();
    if (c.reported_removed) {
        EXPECT_TRUE(waitUntil([&] { return !reports(JobRemovedCmd).empty(); }, 10000))
            << log.text();
        EXPECT_TRUE(log.waitForLine("PRIO: Step hostA.1.0 is REMOVED or COMPLETED.", 10000));
    }
    std::vector<Job*> jobs = storedJobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(c.stored_priority, firstStep(jobs[0])->priority());
    // Counted after storedJobs has ended the daemon, so it can send no further report. For the
    // idle step this shows that none was sent during the whole run.
    EXPECT_EQ(c.reported_removed ? 1u : 0u, reports(JobRemovedCmd).size());
}

INSTANTIATE_TEST_SUITE_P(
    Priority, ScheddPriorityTest,
    ::testing::Values(PriorityCase{"Idle", Step::STATE_IDLE, 7, false},
                      PriorityCase{"RemovePending", Step::STATE_REMOVE_PENDING, 0, true}),
    [](const ::testing::TestParamInfo<PriorityCase>& info) { return std::string(info.param.name); });

// The API's idle and delete: who sends, for whom, on what.
struct ApiOrderCase {
    const char* name;
    int code;
    const char* owner;
    // The account the sending thread runs under, kept apart from `owner`, to whom the stored job
    // belongs, and from `user`, which is only text in the message. A case can therefore claim a
    // name that its sender does not have.
    Who who;
    const char* user;  // the name the order carries
    const char* id;
    std::vector<Step::state_code> states;  // job 1's steps
    // The two orders use different codes. Idle gives 1 when done, -2 when refused, -3 when a
    // step's state does not allow it and -4 when nothing matches the id; delete gives 0 when done,
    // 1 for an unknown job, 2 when refused and 3 when a step is running.
    int ack;
    bool job_kept;  // after a delete
};

void PrintTo(const ApiOrderCase& c, std::ostream* os) { *os << c.name; }

class ScheddApiOrderTest : public ScheddStepOrderTest,
                           public ::testing::WithParamInterface<ApiOrderCase> {};

TEST_P(ScheddApiOrderTest, OnlyTheOwnerAnAdministratorOrADaemonActsOnTheJob) {
    const ApiOrderCase& c = GetParam();
    std::vector<StepSpec> steps;
    for (Step::state_code s : c.states) steps.push_back({s, false, Status::STATE_IDLE, false});
    ASSERT_NO_FATAL_FAILURE(storeJob(1, steps, "_Quiverstak_scheduler_ID_", c.owner));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(c.ack, order("hostC", c.who, c.code, Body().str(c.id).str(c.user))) << log.text();
    std::vector<Job*> jobs = storedJobs();
    // A delete is judged by whether the job is still stored; the step states below matter to idle
    // orders only.
    if (c.code == DeleteJobCmd) {
        EXPECT_EQ(c.job_kept ? 1u : 0u, jobs.size());
        return;
    }
    ASSERT_EQ(1u, jobs.size());
    // An idled step is Idle; the others keep their state.
    JobStepList::cursor_t cursor = nullptr;
    bool idled = c.ack == 1;
    size_t i = 0;
    for (Step* step = jobs[0]->steps()->next(cursor); step != nullptr;
         step = jobs[0]->steps()->next(cursor), i++) {
        // An order on a whole job can stop partway. With steps HOLD and RUNNING the reply is -3,
        // yet the first step has already become Idle while the second stays Running. The size test
        // keeps the single-step -3 case out of this rule.
        bool this_one = idled || (c.ack == -3 && i == 0 && c.states.size() > 1);
        EXPECT_EQ(this_one ? Step::STATE_IDLE : c.states[i], step->state()) << step->id().c_str();
    }
}

const std::vector<Step::state_code> VACATED = {Step::STATE_VACATED};
const std::vector<Step::state_code> IDLE = {Step::STATE_IDLE};
// The held step comes first on purpose: the idle order changes it before the running one stops the
// order. The same pair makes a delete fail with 3.
const std::vector<Step::state_code> HELD_THEN_RUNNING = {Step::STATE_HOLD, Step::STATE_RUNNING};

INSTANTIATE_TEST_SUITE_P(
    Orders, ScheddApiOrderTest,
    ::testing::Values(
        ApiOrderCase{"IdleByTheOwner", JobIdleCmd, OWNER, ORDINARY_USER, OWNER, "hostA.1.0",
                     VACATED, 1, true},
        ApiOrderCase{"IdleByAnAdministrator", JobIdleCmd, OTHER_OWNER, ADMINISTRATOR,
                     ADMINISTRATOR_NAME, "hostA.1.0", VACATED, 1, true},
        ApiOrderCase{"IdleByADaemonForAUser", JobIdleCmd, OTHER_OWNER, DAEMON_USER, OTHER_OWNER,
                     "hostA.1", VACATED, 1, true},
        ApiOrderCase{"IdleByAnotherUser", JobIdleCmd, OTHER_OWNER, ORDINARY_USER, OWNER,
                     "hostA.1.0", VACATED, -2, true},
        ApiOrderCase{"IdleByAnotherUserNamingTheOwner", JobIdleCmd, OTHER_OWNER, ORDINARY_USER,
                     OTHER_OWNER, "hostA.1.0", VACATED, -2, true},
        ApiOrderCase{"IdleByAnotherUserWithAnEmptyName", JobIdleCmd, OTHER_OWNER, ORDINARY_USER,
                     "", "hostA.1.0", VACATED, -2, true},
        ApiOrderCase{"IdleOfAnUnknownStep", JobIdleCmd, OWNER, ORDINARY_USER, OWNER, "hostA.1.5",
                     VACATED, -4, true},
        ApiOrderCase{"IdleOfATextThatIsNoId", JobIdleCmd, OWNER, ORDINARY_USER, OWNER, "hostA",
                     VACATED, -4, true},
        ApiOrderCase{"IdleOfAnIdleStep", JobIdleCmd, OWNER, ORDINARY_USER, OWNER, "hostA.1.0", IDLE,
                     -3, true},
        ApiOrderCase{"IdleOfAJobStopsAtARunningStep", JobIdleCmd, OWNER, ORDINARY_USER, OWNER,
                     "hostA.1", HELD_THEN_RUNNING, -3, true},
        ApiOrderCase{"DeleteByTheOwner", DeleteJobCmd, OWNER, ORDINARY_USER, OWNER, "hostA.1",
                     IDLE, 0, false},
        ApiOrderCase{"DeleteByAnAdministrator", DeleteJobCmd, OTHER_OWNER, ADMINISTRATOR,
                     ADMINISTRATOR_NAME, "hostA.1", IDLE, 0, false},
        ApiOrderCase{"DeleteByAnotherUserWithAnEmptyName", DeleteJobCmd, OTHER_OWNER,
                     ORDINARY_USER, "", "hostA.1", IDLE, 2, true},
        ApiOrderCase{"DeleteOfAJobWithARunningStep", DeleteJobCmd, OWNER, ORDINARY_USER, OWNER,
                     "hostA.1", HELD_THEN_RUNNING, 3, true},
        ApiOrderCase{"DeleteOfAnUnknownJob", DeleteJobCmd, OWNER, ORDINARY_USER, OWNER,
                     "hostA.7", IDLE, 1, true}),
    [](const ::testing::TestParamInfo<ApiOrderCase>& info) { return std::string(info.param.name); });

// What a peer sends reaches the log escaped and cut short: a line end
// forges no line and a megabyte id costs a line of a few hundred bytes, in
// each order that logs the id it was sent.
TEST_F(ScheddStepOrderTest, ReceivedIdsAreLoggedEscapedAndBounded) {
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(serve());
    enum Tail { USER, INT, RESERVATION };  // what follows the id
    struct Case {
        const char* what;
        Who who;
        int code;
        Tail tail;
        int reply_ms;
    } cases[] = {
        {"idle", ORDINARY_USER, JobIdleCmd, USER, 10000},
        {"delete", ORDINARY_USER, DeleteJobCmd, USER, 10000},
        {"resume", ORDINARY_USER, JobControlResumeCmd, USER, 10000},
        {"flags", DAEMON_USER, JobFlagsCmd, INT, 10000},
        {"priority", DAEMON_USER, JobPrioCmd, INT, 10000},
        {"eligibility", DAEMON_USER, JobEligibleCmd, INT, 1500},  // never answered
        {"bind", DAEMON_USER, JobBindCmd, RESERVATION, 10000},
    };
    // If the line end were written raw, the text after it would begin a log line of its own.
    const std::string forged = "hostA.9\nFORGED line";
    const std::string huge(1 << 20, '7');
    for (const Case& c : cases) {
        for (const std::string* id : {&forged, &huge}) {
            // Each order is given the fields its code expects after the id: a user name, an
            // integer, or a reservation id with an integer.
            Body body = Body().str(*id);
            if (c.tail == USER) body.str(OWNER);
            else if (c.tail == INT) body.i32(1);
            else body.str("hostA.r.1").i32(0);
            order(c.who == DAEMON_USER ? "hostB" : "hostC", c.who, c.code, body, c.reply_ms);
        }
        EXPECT_GE(log.count("hostA.9\\nFORGED line"), 1) << c.what;
    }
    // The huge id goes out once for each of the seven cases, so at least seven shortened entries
    // are expected over the run.
    EXPECT_GE(log.count("more bytes)"), (int)(sizeof(cases) / sizeof(cases[0]))) << log.text();
    for (const std::string& line : log.lines()) {
        // Only position 0 counts as forged. In an escaped entry the word stands further along the
        // line, and a line without it gives npos.
        EXPECT_NE(0u, line.find("FORGED")) << "a forged line";
        EXPECT_LT(line.size(), 2048u) << line.substr(0, 200);
    }
}

// A refusal names the user the connection's credential verified, not the
// one the order claims.
TEST_F(ScheddStepOrderTest, ARefusalNamesTheVerifiedUser) {
    // One stored job serves all three orders, because each of them is refused and leaves it as it
    // was.
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {{Step::STATE_VACATED, false, Status::STATE_IDLE, false}},
                                     "_Quiverstak_scheduler_ID_", OTHER_OWNER));
    ASSERT_NO_FATAL_FAILURE(serve());
    struct Case {
        int code;
        const char* id;
        int ack;
        const char* line;
    } cases[] = {
        {JobIdleCmd, "hostA.1.0", -2, "IDLE: User nobody can not idle step hostA.1.0"},
        {JobControlResumeCmd, "hostA.1.0", -3, "RESUME: User nobody can not resume step hostA.1.0"},
        {DeleteJobCmd, "hostA.1", 2, "DELETE: User nobody can not delete job hostA.1"},
    };
    for (const Case& c : cases) {
        // The message claims root while the thread runs as the ordinary user, so a log line that
        // took its name from the message would show up in the count of "User root" below.
        EXPECT_EQ(c.ack, order("hostC", ORDINARY_USER, c.code, Body().str(c.id).str("root")))
            << c.line;
        EXPECT_EQ(1, log.count(c.line)) << log.text();
    }
    EXPECT_EQ(0, log.count("User root")) << log.text();
}

// The job's steps are looked up by queries on sixteen connections while
// the job is deleted: the trees stay whole and every query is answered.
TEST_F(ScheddStepOrderTest, ADeleteWhileSixteenThreadsLookUpTheJobsStepsLeavesTheTreesWhole) {
    std::vector<StepSpec> steps(4, StepSpec{Step::STATE_IDLE, false, Status::STATE_IDLE, false});
    ASSERT_NO_FATAL_FAILURE(storeJob(1, steps));
    ASSERT_NO_FATAL_FAILURE(serve());
    const int THREADS = 16, QUERIES = 20;
    std::atomic<int> answered{0}, unanswered{0}, started{0};
    std::vector<std::thread> lookups;
    for (int t = 0; t < THREADS; t++) {
        lookups.emplace_back([&, t] {
            for (int q = 0; q < QUERIES; q++) {
                FakePeer command(block, "hostA");
                Body body;
                // Spreads the threads over the four steps, and each thread moves on with every
                // query: thread 5 on its query 2 asks for hostA.1.3, since (5 + 2) % 4 is 3.
                std::string step = "hostA.1." + std::to_string((t + q) % 4);
                appendWords(body, queryRequest(4, {}, {step}, "nobody"));
                Header header;
                header.origin = 1;
                header.destination = 2;
                std::vector<unsigned> words;
                // Any complete record counts as an answer and its content is not examined, because
                // the step may be there or already gone depending on when the delete runs.
                bool ok = command.connect(address(), SCHEDD_PORT) &&
                          command.send(QueryJobsCmd, body, header) && command.readRecord(words);
                (ok ? answered : unanswered)++;
                // Raised once per thread after its first query, answered or not, so the wait below
                // can't hang on a failed query.
                if (q == 0) started++;
            }
        });
    }
    // The delete is held back until every thread has finished a query, so that it meets lookups
    // already under way.
    ASSERT_TRUE(waitUntil([&] { return started.load() == THREADS; }, 20000));
    EXPECT_EQ(0, order("hostA", DAEMON_USER, DeleteJobCmd, Body().str("hostA.1").str("")));
    // The totals are final only after the join; 16 threads with 20 queries each make 320 answers.
    for (std::thread& t : lookups) t.join();
    EXPECT_EQ(THREADS * QUERIES, answered.load());
    EXPECT_EQ(0, unanswered.load());
    EXPECT_TRUE(log.waitForLine("Job hostA.1 removed", 10000)) << log.text();
    EXPECT_TRUE(storedJobs().empty());
}

}  // namespace
}  // namespace qvharness
