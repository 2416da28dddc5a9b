// The registrations' manager over real loopback: which registrant each
// event kind reaches and in what order, a registration replaced or removed,
// and a registrant that never answers or refuses connections, given up
// after its retries without holding the others back.
#include <algorithm>
#include <atomic>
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
#include "job/ResourceManagerUpRmEvent.h"
#include "job/SchedulerRegistrationManager.h"
#include "support/LoopbackWire.h"

using namespace wiretest;
using qvharness::FakePeer;

namespace {

// Notes each give-up, and with `follow_up` lets the manager's own
// follow-up run too, noting the queues it disabled instead of telling a
// resource manager.
class NotingManager : public SchedulerRegistrationManager {
public:
    void eventGivenUp(SchedulerRegistration* registration, RmEvent* event) override {
        {
            std::lock_guard<std::mutex> hold(mtx);
            given_up.push_back(registration->schedulerId().c_str());
        }
        if (follow_up) SchedulerRegistrationManager::eventGivenUp(registration, event);
    }
    void eventQueueDisabled(SchedulerRegistration* registration) override {
        std::lock_guard<std::mutex> hold(mtx);
        disabled.push_back(registration->schedulerId().c_str());
    }
    std::vector<std::string> givenUp() {
        std::lock_guard<std::mutex> hold(mtx);
        return given_up;
    }
    std::vector<std::string> disabledQueues() {
        std::lock_guard<std::mutex> hold(mtx);
        return disabled;
    }
    std::atomic<bool> follow_up{false};

private:
    std::mutex mtx;
    std::vector<std::string> given_up;
    std::vector<std::string> disabled;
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
    // Long enough for the answering registrant on a loaded machine, short
    // enough for the silent one's eight attempts.
    bounded.transaction_seconds = 2;
    InboundLimits::install(bounded);
    FakePeer* silent = registrant("sched1", "hostB", 1, FakePeer::Reply::none());
    registrant("sched2", "hostC", 2, FakePeer::Reply::ack(0), false);
    FakePeer* cache = registrant("", "hostB", 3);

    Job* j = job("hostA.5", "");
    queue(added(j));
    queue(deleted("hostA.5@hostA", ""));
    EXPECT_TRUE(waitForEvents(*cache, 2, 10000));
    auto givenUpOf = [&](const char* id) {
        std::vector<std::string> all = manager.givenUp();
        return std::count(all.begin(), all.end(), std::string(id));
    };
    // The refusing one's events go first, the silent one's after their
    // attempts time out; the manager must outlive every delivery.
    EXPECT_TRUE(waitFor([&] { return givenUpOf("sched2") == 2; }, 30000));
    EXPECT_TRUE(waitFor([&] { return givenUpOf("sched1") == 2; }, 60000));
    std::vector<std::string> expected = {"sched1", "sched1", "sched2", "sched2"};
    std::vector<std::string> got = manager.givenUp();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected, got);
    // Each event had four attempts at the silent one.
    EXPECT_EQ(8u, seen(*silent, {}).size());
    EXPECT_TRUE(waitFor([&] { return heldBeyondTheTest(j) == 0; }));
    j->rel_ref("test");
    InboundLimits::install(saved);
}

// After a give-up the registration's waiting events are dropped (never
// attempted), its queue is disabled once and takes no new event; an event
// queued on it before it is disabled still goes out, and adding it again
// enables it.
TEST_F(SchedulerRegistrationsTest, AGiveUpDropsTheWaitingEventsAndDisablesTheQueue) {
    InboundLimits saved = InboundLimits::current();
    InboundLimits bounded = saved;
    bounded.transaction_seconds = 1;
    InboundLimits::install(bounded);
    manager.follow_up = true;
    FakePeer* silent = registrant("sched1", "hostB", 1, FakePeer::Reply::none());
    queue(deleted("hostA.1@hostA", "sched1"));
    queue(deleted("hostA.2@hostA", "sched1"));
    queue(deleted("hostA.3@hostA", "sched1"));
    EXPECT_TRUE(waitFor([&] { return manager.disabledQueues().size() == 1; }, 30000));
    EXPECT_EQ((std::vector<std::string>{"sched1"}), manager.givenUp());
    manager.lock("test");
    SchedulerRegistration* r = manager.getSchedulerRegistration("sched1");
    EXPECT_EQ(0, r->queueEnabled());
    manager.unlock("test");
    // Only the first event's four attempts reached the peer.
    EXPECT_FALSE(waitFor([&] { return seen(*silent, {}).size() > 4; }, 1500));
    EXPECT_EQ(4u, seen(*silent, {}).size());
    InboundLimits::install(saved);

    // Now answering: a new event is not taken, one queued before the
    // queue is disabled goes out.
    FakePeer* back = registrant("sched2", "hostC", 2);
    queue(deleted("hostA.4@hostA", "sched2"));
    ASSERT_TRUE(waitForEvents(*back, 1));
    manager.lock("test");
    r = manager.getSchedulerRegistration("sched2");
    RmEvent* up = ResourceManagerUpRmEvent::createNew();
    up->schedulerId("sched2");
    r->queueEvent(up, &manager);
    r->queueEnabled(0);
    manager.queueEvent(deleted("hostA.5@hostA", "sched2"));
    manager.unlock("test");
    ASSERT_TRUE(waitForEvents(*back, 2));
    EXPECT_FALSE(waitForEvents(*back, 3, 500));
    EXPECT_EQ(QV_ResourceManagerUpEventType, seen(*back, {})[1].type);

    // Registered again under its id: enabled, events flow.
    SchedulerRegistration* again = SchedulerRegistration::createNew();
    again->schedulerId("sched2");
    again->schedulerHostname("hostC");
    again->schedulerPort(port + 2);
    again->schedulerMachine();
    again->queueEnabled(0);
    manager.lock("test");
    manager.addSchedulerRegistration(again);
    EXPECT_EQ(1, manager.getSchedulerRegistration("sched2")->queueEnabled());
    manager.queueEvent(deleted("hostA.6@hostA", "sched2"));
    manager.unlock("test");
    EXPECT_TRUE(waitForEvents(*back, 3));
    EXPECT_EQ((std::vector<std::string>{"sched1"}), manager.disabledQueues());
}

}  // namespace
