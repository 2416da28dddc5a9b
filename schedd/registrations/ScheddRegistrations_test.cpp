// Outside schedulers through a running Quivr_schedd: the resource manager's
// registrations (add, replace, remove, an unknown action), the all-jobs
// answer to a new registrant, the arrival events each registrant receives,
// and registrants that never answer or refuse connections.
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeSubmitter.h"
#include "ObjectWords.h"
#include "RegistrationBody.h"
#include "ScheddDaemonTest.h"
#include "job/SchedulerRegistration.h"

namespace qvharness {
namespace {

const int REGISTRANT_PORT = 9700;
const int ALL_JOBS = QV_ResourceManagerAllJobsEventType;
const int ADD_JOB = QV_ResourceManagerAddJobEventType;
const int STATE_CHANGE = QV_ResourceManagerJobStateChangeEventType;
const int DELETE_JOB = QV_ResourceManagerDeleteJobEventType;
const char* const OWN = "_Quiverstak_scheduler_ID_";

enum Action { REPLACE = 0, ADD = 1, REMOVE = 2 };

struct Registrant {
    const char* id;
    int offset;  // its port: REGISTRANT_PORT + offset on hostC
};

class ScheddRegistrationsTest : public ScheddDaemonTest {
protected:
    ScheddRegistrationsTest() : submitter(block, "hostB") {
        struct passwd* me = getpwuid(getuid());
        owner = me != nullptr ? me->pw_name : "root";
    }

    void serve() {
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    // A fake scheduler on hostC answering 0 to each event (or as `reply`
    // says); `listen` false: its port refuses connections.
    FakePeer& registrant(int offset, FakePeer::Reply reply = FakePeer::Reply::ack(0),
                         bool listen = true) {
        peers.emplace_back(new FakePeer(block, "hostC"));
        FakePeer& peer = *peers.back();
        peer.setTimeout(60000);
        peer.answer(RmApiEventCmd, reply);
        if (listen) {
            EXPECT_TRUE(peer.listen(REGISTRANT_PORT + offset));
        }
        return peer;
    }

    // The order from the resource manager's host; waits until the daemon
    // logged the last registration it names (or the unknown action).
    void registration(const std::vector<Registrant>& registrants, int action) {
        FakePeer rm(block, "hostB");
        ASSERT_TRUE(rm.connect(address(), SCHEDD_PORT));
        std::vector<RegistrationEntry> entries;
        for (const Registrant& r : registrants)
            entries.push_back({r.id, "hostC", REGISTRANT_PORT + r.offset});
        ASSERT_TRUE(rm.send(SchedulerRegistrationCmd, registrationBody(entries, action)));
        ASSERT_TRUE(rm.sendEndOfTransmission());
        EXPECT_TRUE(rm.closedByPeer(10000));
        orders++;
        ASSERT_TRUE(waitUntil(
            [&] { return log.count("Receive SchedulerRegistrationInbound.") >= orders; }, 10000))
            << log.text();
        if (!registrants.empty()) {
            std::string last = std::string("SchedulerRegistration = <") + registrants.back().id + ", hostC";
            EXPECT_TRUE(waitUntil([&] { return log.count(last) >= 1; }, 10000)) << log.text();
        }
    }

    // A one-step job of `scheduler` submitted and arrived: its id.
    std::string submit(const char* scheduler) {
        int number = submitter.jobNumber(address(), SCHEDD_PORT).second;
        EXPECT_GT(number, 0);
        Job* job = newSubmittedJob("hostA", number, owner, (int)getuid(), 1);
        job->schedulerId(scheduler);
        std::string id = job->id().c_str();
        FakeSubmitter::Submission s;
        s.executables = {"/bin/true"};
        FakeSubmitter::Outcome got = submitter.submit(address(), SCHEDD_PORT, *job, s);
        job->rel_ref("newSubmittedJob");
        submitter.disconnect();
        EXPECT_EQ(1, got.second) << log.text();
        EXPECT_TRUE(log.waitForLine("Send QVR_JOB_ADD_EVENT for job " + id + ".", 10000));
        return id;
    }

    // One order from `host`; its reply int.
    int order(const char* host, int code, const Body& body) {
        FakePeer sender(block, host);
        EXPECT_TRUE(sender.connect(address(), SCHEDD_PORT));
        EXPECT_TRUE(sender.send(code, body));
        int reply = sender.ack();
        EXPECT_TRUE(sender.sendEndOfTransmission());
        EXPECT_TRUE(sender.closedByPeer(10000));
        return reply;
    }

    // The events a registrant received: each one's object type.
    static std::vector<int> kinds(const FakePeer& peer) {
        std::vector<int> seen;
        for (const Received& r : peer.journal())
            if (!r.malformed && !r.endOfTransmission()) seen.push_back(r.bodyInt(0));
        return seen;
    }
    // Waits at most `ms` until `peer` received `count` events (the ends of
    // transmission between batches not counted).
    static bool waitForEvents(const FakePeer& peer, size_t count, int ms = 10000) {
        return waitUntil([&] { return kinds(peer).size() >= count; }, ms);
    }
    // Which of `ids` event `i` of `peer` carries.
    static std::vector<std::string> carried(const FakePeer& peer, size_t i,
                                            const std::vector<std::string>& ids) {
        std::vector<Received> got = peer.journal();
        std::vector<std::string> found;
        std::vector<Received> events;
        for (const Received& r : got)
            if (!r.malformed && !r.endOfTransmission()) events.push_back(r);
        if (i >= events.size()) return found;
        for (const std::string& id : ids)
            if (carriesText(events[i].body, id)) found.push_back(id);
        return found;
    }

    std::string owner;
    FakeSubmitter submitter;
    std::vector<std::unique_ptr<FakePeer>> peers;
    int orders = 0;
};

TEST_F(ScheddRegistrationsTest, ANewRegistrantIsAnsweredWithTheJobsItMaySee) {
    storeJob(1, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}, "");
    storeJob(2, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}, OWN);
    storeJob(3, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}, "sched1");
    storeJob(4, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}, "sched2");
    FakePeer& sched1 = registrant(1);
    FakePeer& cache = registrant(2);
    FakePeer& stranger = registrant(3);
    ASSERT_NO_FATAL_FAILURE(serve());
    std::vector<std::string> ids = {"hostA.1", "hostA.2", "hostA.3", "hostA.4"};

    struct Row {
        const char* name;
        Registrant registrant;
        FakePeer& peer;
        std::vector<std::string> jobs;  // empty: no event at all
    };
    for (const Row& row : std::vector<Row>{
             // The job stored without an id carries the built-in one once
             // the daemon holds it.
             {"a scheduler: its own jobs", {"sched1", 1}, sched1, {"hostA.3"}},
             {"the empty id: every job", {"", 2}, cache, ids},
             {"a scheduler without jobs: nothing", {"sched9", 3}, stranger, {}},
         }) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(registration({row.registrant}, ADD));
        if (row.jobs.empty()) {
            EXPECT_FALSE(waitForEvents(row.peer, 1, 1500));
            continue;
        }
        ASSERT_TRUE(waitForEvents(row.peer, 1)) << log.text();
        EXPECT_EQ(std::vector<int>{ALL_JOBS}, kinds(row.peer));
        EXPECT_EQ(row.jobs, carried(row.peer, 0, ids));
    }
    EXPECT_EQ(2, log.count("Send QVR_ALL_JOBS_EVENT to the new registered process"));
    EXPECT_GE(log.find("Send QVR_ALL_JOBS_EVENT to the new registered process, job cont is 4."), 0);
}

TEST_F(ScheddRegistrationsTest, ReplaceDropsTheOthersRemoveTakesOneOutAnUnknownActionIsLogged) {
    FakePeer& sched1 = registrant(1);
    FakePeer& sched2 = registrant(2);
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(registration({{"sched1", 1}}, ADD));
    ASSERT_NO_FATAL_FAILURE(registration({{"sched2", 2}}, REPLACE));
    submit("sched1");
    std::string first = submit("sched2");
    ASSERT_TRUE(waitForEvents(sched2, 1)) << log.text();
    EXPECT_EQ(std::vector<int>{ADD_JOB}, kinds(sched2));
    EXPECT_EQ(std::vector<std::string>{first}, carried(sched2, 0, {first}));

    // A body cut before its action changes nothing.
    {
        FakePeer rm(block, "hostB");
        ASSERT_TRUE(rm.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(rm.send(SchedulerRegistrationCmd,
                            registrationBody({{"sched1", "hostC", REGISTRANT_PORT + 1}}, ADD, false)));
        ASSERT_TRUE(rm.sendEndOfTransmission());
        EXPECT_TRUE(log.waitForLine("unable to receive _scheduler_registrations_action", 10000))
            << log.text();
    }
    submit("sched1");

    // An unknown action changes nothing.
    ASSERT_NO_FATAL_FAILURE(registration({{"sched2", 2}}, 7));
    EXPECT_TRUE(log.waitForLine("ERROR: unrecognized scheduler_registrations_action = 7", 10000));
    submit("sched2");
    ASSERT_TRUE(waitForEvents(sched2, 2)) << log.text();
    EXPECT_TRUE(kinds(sched1).empty()) << "the cut body registered nobody";

    ASSERT_NO_FATAL_FAILURE(registration({{"sched2", 2}}, REMOVE));
    submit("sched2");
    EXPECT_FALSE(waitForEvents(sched2, 3, 1500)) << "removed";
    EXPECT_TRUE(kinds(sched1).empty()) << "replaced";
}

// After registration, a job of sched1 reaches sched1 and the empty id's
// registration, not sched2; a job that came without a scheduler id carries
// the built-in one and reaches the empty id's registration alone.
TEST_F(ScheddRegistrationsTest, ArrivalsReachTheRegistrantsOfTheirScheduler) {
    FakePeer& sched1 = registrant(1);
    FakePeer& sched2 = registrant(2);
    FakePeer& cache = registrant(3);
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(registration({{"sched1", 1}, {"sched2", 2}, {"", 3}}, ADD));
    std::string own = submit("sched1");
    std::string other = submit("sched2");
    std::string builtin = submit("");
    ASSERT_TRUE(waitForEvents(cache, 3)) << log.text();
    ASSERT_TRUE(waitForEvents(sched1, 1)) << log.text();
    ASSERT_TRUE(waitForEvents(sched2, 1)) << log.text();
    std::vector<std::string> ids = {own, other, builtin};
    struct Row {
        const char* name;
        FakePeer& peer;
        std::vector<std::string> jobs;  // one add event each, in order
    };
    for (const Row& row : std::vector<Row>{{"sched1", sched1, {own}},
                                           {"sched2", sched2, {other}},
                                           {"empty id", cache, {own, other, builtin}}}) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(waitForEvents(row.peer, row.jobs.size() + 1, 500));
        ASSERT_EQ(std::vector<int>(row.jobs.size(), ADD_JOB), kinds(row.peer));
        for (size_t i = 0; i < row.jobs.size(); i++)
            EXPECT_EQ(std::vector<std::string>{row.jobs[i]}, carried(row.peer, i, ids));
    }
}

// A job of sched1 that arrives, is held by the central manager and is
// deleted reaches sched1 and the empty id's registration with its three
// events in that order, and never sched2.
TEST_F(ScheddRegistrationsTest, AJobsArrivalHoldAndDeletionReachItsRegistrantsInOrder) {
    FakePeer& sched1 = registrant(1);
    FakePeer& sched2 = registrant(2);
    FakePeer& cache = registrant(3);
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(registration({{"sched1", 1}, {"sched2", 2}, {"", 3}}, ADD));
    std::string id = submit("sched1");
    Body hold = Body().str(id + ".0").i32(Step::FLAG_USER_HOLD).i32(0).i32(0).i32(0);
    EXPECT_EQ(1, order("hostB", JobFlagsCmd, hold)) << log.text();
    EXPECT_EQ(0, order("hostC", DeleteJobCmd, Body().str(id).str(owner))) << log.text();
    const std::vector<int> expected = {ADD_JOB, STATE_CHANGE, DELETE_JOB};
    for (FakePeer* peer : {&sched1, &cache}) {
        ASSERT_TRUE(waitForEvents(*peer, expected.size())) << log.text();
        EXPECT_FALSE(waitForEvents(*peer, expected.size() + 1, 500));
        EXPECT_EQ(expected, kinds(*peer));
    }
    EXPECT_TRUE(kinds(sched2).empty());
}

// One registrant takes each event and never answers, one refuses
// connections: the event is given up for each after its retries, with its
// line, while the third has its events at once.
TEST_F(ScheddRegistrationsTest, SilentAndRefusingRegistrantsAreGivenUpWithoutStallingTheOthers) {
    config.set("INBOUND_TRANSACTION_TIMEOUT", "2");
    FakePeer& silent = registrant(1, FakePeer::Reply::none());
    FakePeer& refusing = registrant(2, FakePeer::Reply::ack(0), false);
    FakePeer& cache = registrant(3);
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(registration({{"sched1", 1}, {"sched2", 2}, {"", 3}}, ADD));
    submit("sched1");
    submit("sched2");
    ASSERT_TRUE(waitForEvents(cache, 2, 5000)) << log.text();
    EXPECT_LE(silent.receivedCount(), 2u) << "still at its first attempts";
    const std::string refused =
        "for scheduler \"sched2\" on hostC port 9702 given up after 4 attempts";
    const std::string unanswered =
        "for scheduler \"sched1\" on hostC port 9701 given up after 4 attempts";
    EXPECT_TRUE(log.waitForLine(refused, 10000)) << log.text();
    EXPECT_TRUE(log.waitForLine(unanswered, 40000)) << log.text();
    EXPECT_EQ(4u, silent.receivedCount());
    EXPECT_EQ(0u, refusing.receivedCount());
    EXPECT_EQ(1, log.count(refused));
    EXPECT_EQ(1, log.count(unanswered));
}

// A registrant given up on: its queue is disabled, the resource manager is
// told once (225, the registration in its compact coding), and later
// events are not tried.
TEST_F(ScheddRegistrationsTest, AGivenUpRegistrantIsReportedToTheResourceManagerOnce) {
    resmgr.answer(EventQueueDisabledCmd, FakePeer::Reply::none());
    registrant(2, FakePeer::Reply::ack(0), false);
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(registration({{"sched2", 2}}, ADD));
    submit("sched2");
    ASSERT_TRUE(log.waitForLine("for scheduler \"sched2\" on hostC port 9702 given up after 4 attempts", 10000))
        << log.text();
    auto reports = [&] {
        std::vector<Received> got;
        for (const Received& r : resmgr.journal())
            if (!r.malformed && r.code == EventQueueDisabledCmd) got.push_back(r);
        return got;
    };
    ASSERT_TRUE(waitUntil([&] { return reports().size() == 1; }, 10000)) << log.text();
    SchedulerRegistration* told = SchedulerRegistration::createNew();
    told->get_ref("test");
    EXPECT_TRUE(readWords(reports()[0].body, 0, 230, [&](QvStream& s) { return told->routeFastPath(s) == 1; }));
    EXPECT_STREQ("sched2", told->schedulerId().c_str());
    EXPECT_STREQ("hostC", told->schedulerHostname().c_str());
    EXPECT_EQ(REGISTRANT_PORT + 2, told->schedulerPort());
    told->rel_ref("test");

    // Disabled: a later job's event is not tried, so nothing more is told.
    submit("sched2");
    EXPECT_FALSE(waitUntil([&] { return reports().size() > 1; }, 1500));
    EXPECT_EQ(1, log.count("given up after 4 attempts")) << log.text();
}

}  // namespace
}  // namespace qvharness
