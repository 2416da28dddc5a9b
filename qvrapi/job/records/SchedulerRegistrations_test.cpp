// The registrations' manager over real loopback: which registrant each
// event kind reaches and in what order, a registration replaced or removed,
// and a registrant that never answers or refuses connections, given up
// after its retries without holding the others back.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "ObjectWords.h"
#include "fwork/AllCommands.h"
#include "fwork/InboundLimits.h"
#include "job/AddJobRmEvent.h"
#include "job/AllJobsRmEvent.h"
#include "job/DeleteJobRmEvent.h"
#include "job/Job.h"
#include "job/SchedulerRegistrationManager.h"
#include "support/LoopbackWire.h"

using namespace wiretest;
using qvharness::FakePeer;

namespace {

// Notes each give-up.
class NotingManager : public SchedulerRegistrationManager {
public:
    void eventGivenUp(SchedulerRegistration* registration, RmEvent*) override {
        std::lock_guard<std::mutex> hold(mtx);
        given_up.push_back(registration->schedulerId().c_str());
    }
    std::vector<std::string> givenUp() {
        std::lock_guard<std::mutex> hold(mtx);
        return given_up;
    }

private:
    std::mutex mtx;
    std::vector<std::string> given_up;
};

// One delivered event as the registrant read it: its object type and the
// first of `texts` its body carries ("" for none).
struct Seen {
    int type;
    std::string text;
    bool operator==(const Seen& o) const { return type == o.type && text == o.text; }
};

void PrintTo(const Seen& s, std::ostream* os) { *os << "{" << s.type << ", " << s.text << "}"; }

class SchedulerRegistrationsTest : public WireTest {
protected:
    void TearDown() override {
        // Deliveries name the manager: none may be left when it goes.
        for (auto& p : peers) p->stop();
        WireTest::TearDown();
    }

    // A registrant `id` on `host` at the test's port + `offset`, answering
    // 0 to every event unless `reply` says otherwise; `listen` false: a
    // port that refuses connections.
    FakePeer* registrant(const char* id, const char* host, int offset,
                         FakePeer::Reply reply = FakePeer::Reply::ack(0), bool listen = true) {
        peers.emplace_back(new FakePeer(*loopback, host));
        FakePeer* peer = peers.back().get();
        peer->setTimeout(60000);
        peer->answer(RmApiEventCmd, reply);
        if (listen) {
            EXPECT_TRUE(peer->listen(port + offset));
        }
        SchedulerRegistration* r = SchedulerRegistration::createNew();
        r->schedulerId(id);
        r->schedulerHostname(host);
        r->schedulerPort(port + offset);
        r->schedulerMachine();
        manager.lock("test");
        manager.addSchedulerRegistration(r);
        manager.unlock("test");
        return peer;
    }

    void queue(RmEvent* event) {
        manager.lock("test");
        manager.queueEvent(event);
        manager.unlock("test");
    }

    static Job* job(const char* id, const char* scheduler) {
        Job* j = Job::allocate();
        j->get_ref("test");
        j->id(id);
        j->schedulerId(scheduler);
        return j;
    }
    static RmEvent* added(Job* j) {
        AddJobRmEvent* e = AddJobRmEvent::createNew();
        e->schedulerId(j->schedulerId());
        e->job(j);
        return e;
    }
    static RmEvent* deleted(const char* id, const char* scheduler) {
        DeleteJobRmEvent* e = DeleteJobRmEvent::createNew();
        e->jobId(id);
        e->schedulerId(scheduler);
        return e;
    }
    // The references held on `j` besides the test's.
    static int heldBeyondTheTest(Job* j) {
        int n = j->get_ref("probe");
        j->rel_ref("probe");
        return n - 2;
    }

    static std::vector<Seen> seen(const FakePeer& peer, const std::vector<std::string>& texts) {
        std::vector<Seen> out;
        for (const qvharness::Received& r : peer.journal()) {
            if (r.malformed || r.endOfTransmission()) continue;
            Seen s{r.bodyInt(0), ""};
            for (const std::string& t : texts)
                if (s.text.empty() && qvharness::carriesText(r.body, t)) s.text = t;
            out.push_back(s);
        }
        return out;
    }

    NotingManager manager;  // before the peers: it outlives their deliveries
    // Waits at most `ms` for `count` events at `peer` (the ends of
    // transmission between batches not counted).
    static bool waitForEvents(const FakePeer& peer, size_t count, int ms = 10000) {
        return waitFor([&] { return seen(peer, {}).size() >= count; }, ms);
    }

    std::vector<std::unique_ptr<FakePeer>> peers;
};

const int ADD = QV_ResourceManagerAddJobEventType;
const int DEL = QV_ResourceManagerDeleteJobEventType;
const int ALL = QV_ResourceManagerAllJobsEventType;
const int DOWN = QV_RmEventType;

TEST_F(SchedulerRegistrationsTest, EachEventReachesTheRegistrantsItConcernsInOrder) {
    FakePeer* sched1 = registrant("sched1", "hostB", 1);
    FakePeer* sched2 = registrant("sched2", "hostC", 2);
    FakePeer* cache = registrant("", "hostB", 3);
    // A registration whose queue is disabled receives nothing.
    FakePeer* disabled = registrant("sched3", "hostC", 4);
    manager.lock("test");
    manager.getSchedulerRegistration("sched3")->queueEnabled(0);
    manager.unlock("test");

    Job* own = job("hostA.1", "sched1");
    Job* shared = job("hostA.2", "");
    Job* other = job("hostA.3", "sched2");
    queue(added(own));
    queue(added(shared));
    queue(deleted("hostA.1@hostA", "sched1"));
    AllJobsRmEvent* all = AllJobsRmEvent::createNew();
    all->schedulerId("sched2");
    all->addJob(other);
    all->addJob(shared);
    EXPECT_EQ(2, all->jobCount());
    queue(all);
    queue(new RmEvent(QVR_RESOURCE_MGR_DOWN_EVENT));

    ASSERT_TRUE(waitForEvents(*sched1, 4));
    ASSERT_TRUE(waitForEvents(*sched2, 3));
    ASSERT_TRUE(waitForEvents(*cache, 4));
    std::vector<std::string> texts = {"hostA.1@hostA", "hostA.1", "hostA.2", "hostA.3"};
    struct Row {
        const char* name;
        FakePeer* peer;
        std::vector<Seen> expected;
    };
    for (const Row& row : std::vector<Row>{
             {"sched1", sched1, {{ADD, "hostA.1"}, {ADD, "hostA.2"}, {DEL, "hostA.1@hostA"}, {DOWN, ""}}},
             {"sched2", sched2, {{ADD, "hostA.2"}, {ALL, "hostA.2"}, {DOWN, ""}}},
             {"empty id", cache, {{ADD, "hostA.1"}, {ADD, "hostA.2"}, {DEL, "hostA.1@hostA"}, {DOWN, ""}}},
         })
        EXPECT_EQ(row.expected, seen(*row.peer, texts)) << row.name;
    EXPECT_FALSE(waitForEvents(*disabled, 1, 300));
    // The all-jobs event carries both of its jobs (the first text found is
    // the earlier in the list above, so look for the other one too).
    std::vector<qvharness::Received> got = sched2->journal();
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(qvharness::carriesText(got[1].body, "hostA.3"));

    // Delivered events are gone, and with them their references.
    for (Job* j : {own, shared, other}) {
        EXPECT_TRUE(waitFor([&] { return heldBeyondTheTest(j) == 0; })) << j->id().c_str();
        j->rel_ref("test");
    }
    EXPECT_TRUE(manager.givenUp().empty());
}

TEST_F(SchedulerRegistrationsTest, ReplaceAndRemoveChangeWhoIsRegistered) {
    registrant("sched1", "hostB", 1);
    registrant("sched2", "hostC", 2);
    // Adding an id again replaces its registration.
    FakePeer* again = registrant("sched1", "hostC", 3);
    manager.lock("test");
    EXPECT_EQ(2, manager.schedulerRegistrationCount());
    EXPECT_EQ(port + 3, manager.getSchedulerRegistration("sched1")->schedulerPort());
    EXPECT_TRUE(manager.removeSchedulerRegistration("sched2"));
    EXPECT_FALSE(manager.removeSchedulerRegistration("sched2"));
    ContextList<SchedulerRegistration> fresh;
    fresh.notOwner();
    ContextList<SchedulerRegistration>::cursor_t c = nullptr;
    fresh.insert_last(manager.getSchedulerRegistration("sched1"), c);
    SchedulerRegistration* newcomer = SchedulerRegistration::createNew();
    newcomer->schedulerId("sched4");
    fresh.insert_last(newcomer, c);
    manager.replaceSchedulerRegistrations(fresh);
    ContextList<SchedulerRegistration>::cursor_t walk;
    std::vector<std::string> ids;
    for (SchedulerRegistration* r = manager.getFirstSchedulerRegistration(walk); r != nullptr;
         r = manager.getNextSchedulerRegistration(walk))
        ids.push_back(r->schedulerId().c_str());
    manager.unlock("test");
    EXPECT_EQ((std::vector<std::string>{"sched1", "sched4"}), ids);
    fresh.clearList();
    // The kept registration still works after its list went.
    queue(deleted("hostA.9@hostA", "sched1"));
    EXPECT_TRUE(waitForEvents(*again, 1));
}

// One registrant takes the event and never answers, another refuses
// connections: each is given up after three retries (four attempts), while
// the third registrant has its events at once.
TEST_F(SchedulerRegistrationsTest, SilentAndRefusingRegistrantsAreGivenUpAlone) {
    InboundLimits saved = InboundLimits::current();
    InboundLimits bounded = saved;
    bounded.transaction_seconds = 1;
    InboundLimits::install(bounded);
    FakePeer* silent = registrant("sched1", "hostB", 1, FakePeer::Reply::none());
    registrant("sched2", "hostC", 2, FakePeer::Reply::ack(0), false);
    FakePeer* cache = registrant("", "hostB", 3);

    Job* j = job("hostA.5", "");
    queue(added(j));
    queue(deleted("hostA.5@hostA", ""));
    EXPECT_TRUE(waitForEvents(*cache, 2, 5000));
    EXPECT_TRUE(waitFor([&] { return manager.givenUp().size() >= 2; }, 10000));
    EXPECT_TRUE(waitFor([&] { return manager.givenUp().size() == 4; }, 30000));
    std::vector<std::string> expected = {"sched2", "sched2", "sched1", "sched1"};
    std::vector<std::string> got = manager.givenUp();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, got);
    // Each event had four attempts at the silent one.
    EXPECT_EQ(8u, seen(*silent, {}).size());
    EXPECT_TRUE(waitFor([&] { return heldBeyondTheTest(j) == 0; }));
    j->rel_ref("test");
    InboundLimits::install(saved);
}

}  // namespace
