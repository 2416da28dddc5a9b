// The registration order and the daemon's delete path in one process (a
// daemon object that is never started) with fake registrants on loopback:
// a job's add and delete events reach its registrants in order; and, with
// registrations added while jobs arrive and leave, no deadlock between the
// tree lock and the registrations' lock, every job alive at a registration
// reaches the registrant, every one it saw and that left has its delete
// event after, and every reference comes back; and a registration whose
// all-jobs event must wait for a step's lock leaves the tree lock and the
// registrations' lock free meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "ObjectWords.h"
#include "ScheddTestJobs.h"
#include "SchedulerRegistrationInboundTransaction.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "job/AddJobRmEvent.h"
#include "job/DeleteJobRmEvent.h"

namespace {

using qvharness::FakePeer;
using qvharness::Received;

const int JOBS = 120;
const int ORDERS = 40;

WmJob* newJob(int i) {
    WmJob* job = static_cast<WmJob*>(Job::allocate());
    job->get_ref("test");
    std::string id = "stress." + std::to_string(i);
    job->host("stress");
    job->number(i);
    job->id(id.c_str());
    job->schedulerId("sched1");
    return job;
}

const char* const MARKER = "end-of-test@marker";

// Readers and writers waiting for a step's lock.
struct StepLockProbe : Step {
    static int waiters(Step* step) {
        Semaphore Context::*lock = &StepLockProbe::context_lock;
        return (step->*lock).waiters();
    }
};

int heldBeyondTheTest(WmJob* job) {
    int n = job->get_ref("probe");
    job->rel_ref("probe");
    return n - 2;
}

// One daemon object for the program (never started), a loopback block with
// hostA (this process) and hostC (the registrants), and the registrations
// the test adds through the order's own code.
class ScheddRegistrationLocksTest : public ::testing::Test {
protected:
    static WmDaemon& daemon() {
        static WmDaemon* d = new WmDaemon(1);  // lives to the end of the program
        return *d;
    }

    void SetUp() override {
        daemon();
        order.notOwner();
        block.reset(new qvharness::LoopbackBlock(qvharness::LoopbackBlock::currentTestName()));
        for (const char* host : {"hostA", "hostC"}) block->addHost(host);
        ASSERT_EQ(0, HostMap::theHostMap().parse(block->hostMapText().c_str(), "test"));
        NetProcess::setLocalMachine(Machine::get_machine("hostA"));
    }
    void TearDown() override {
        SchedulerRegistrationManager& manager = daemon()._scheduler_registrations;
        manager.lock("test");
        manager.destroySchedulerRegistrations();
        manager.unlock("test");
        for (auto& p : peers) p->stop();
        order.clearList();
    }

    // A registrant of `id` on hostC at the block's port + `offset`,
    // answering 0 to each event, in the order's list (not yet sent).
    FakePeer& registrant(const char* id, int offset) {
        peers.emplace_back(new FakePeer(*block, "hostC"));
        FakePeer& peer = *peers.back();
        peer.answer(RmApiEventCmd, FakePeer::Reply::ack(0));
        EXPECT_TRUE(peer.listen(block->port() + offset));
        SchedulerRegistration* reg = SchedulerRegistration::createNew();
        reg->schedulerId(id);
        reg->schedulerHostname("hostC");
        reg->schedulerPort(block->port() + offset);
        reg->schedulerMachine();
        ContextList<SchedulerRegistration>::cursor_t c = nullptr;
        order.insert_last(reg, c);
        return peer;
    }
    void addRegistrations() {
        SchedulerRegistrationInboundTransaction::apply(daemon(), order, SCHEDULER_REGISTRATION_ADD);
    }

    // What arrival does last: the add event, under the registrations' lock.
    static void announce(WmJob* job) {
        AddJobRmEvent* event = AddJobRmEvent::createNew();
        event->schedulerId(job->schedulerId());
        event->job(job);
        queue(event);
    }
    // A last event for `scheduler_id`'s registrants: once it has come, every
    // event queued before it has (one queue per registrant, in order).
    static void queueMarker(const char* scheduler_id) {
        DeleteJobRmEvent* event = DeleteJobRmEvent::createNew();
        event->schedulerId(scheduler_id);
        event->jobId(MARKER);
        queue(event);
    }
    static void queue(RmEvent* event) {
        SchedulerRegistrationManager& manager = daemon()._scheduler_registrations;
        manager.lock("test");
        manager.queueEvent(event);
        manager.unlock("test");
    }

    static std::vector<Received> events(const FakePeer& peer) {
        std::vector<Received> out;
        for (const Received& r : peer.journal())
            if (!r.malformed && !r.endOfTransmission()) out.push_back(r);
        return out;
    }
    static bool markerCame(const FakePeer& peer) {
        return qvharness::waitUntil(
            [&] {
                std::vector<Received> got = events(peer);
                return !got.empty() && qvharness::carriesText(got.back().body, MARKER);
            },
            30000);
    }

    std::unique_ptr<qvharness::LoopbackBlock> block;
    ContextList<SchedulerRegistration> order;
    std::vector<std::unique_ptr<FakePeer>> peers;
};

// A job of sched1 that arrives and is deleted reaches sched1 and the empty
// id's registration as its add event, then its delete event; sched2 gets
// neither.
TEST_F(ScheddRegistrationLocksTest, AJobsAddAndDeleteReachItsRegistrantsInOrder) {
    FakePeer& sched1 = registrant("sched1", 1);
    FakePeer& sched2 = registrant("sched2", 2);
    FakePeer& cache = registrant("", 3);
    addRegistrations();
    WmJob* job = newJob(500);
    ASSERT_EQ(0, daemon().insertJob(job, 0));
    announce(job);
    daemon().deleteJob(job);
    queueMarker("");
    std::string id = job->id().c_str();
    std::string resmgr_id = job->resmgrjobid().c_str();
    for (FakePeer* peer : {&sched1, &sched2, &cache}) ASSERT_TRUE(markerCame(*peer));
    for (FakePeer* peer : {&sched1, &cache}) {
        std::vector<Received> got = events(*peer);
        ASSERT_EQ(3u, got.size());
        EXPECT_EQ(QV_ResourceManagerAddJobEventType, got[0].bodyInt(0));
        EXPECT_TRUE(qvharness::carriesText(got[0].body, id));
        EXPECT_EQ(QV_ResourceManagerDeleteJobEventType, got[1].bodyInt(0));
        EXPECT_TRUE(qvharness::carriesText(got[1].body, resmgr_id));
    }
    EXPECT_EQ(1u, events(sched2).size()) << "the marker alone";
    EXPECT_TRUE(qvharness::waitUntil([&] { return heldBeyondTheTest(job) == 0; }, 10000));
    job->rel_ref("test");
}

TEST_F(ScheddRegistrationLocksTest, AddsWhileJobsArriveAndLeaveNeitherDeadlockNorLoseAnEvent) {
    FakePeer& registrant = this->registrant("sched1", 0);
    WmDaemon* daemon = &this->daemon();

    std::vector<WmJob*> jobs;
    for (int i = 0; i < JOBS; i++) jobs.push_back(newJob(i));
    std::atomic<int> finished{0};
    std::atomic<bool> go{false};
    // Even jobs leave again; odd ones stay to the end.
    std::thread arrivals([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < JOBS; i++) {
            ASSERT_EQ(0, daemon->insertJob(jobs[i], 0));
            announce(jobs[i]);
            if (i % 2 == 0) daemon->deleteJob(jobs[i]);
        }
        finished++;
    });
    std::thread registrations([&] {
        while (!go.load()) std::this_thread::yield();
        for (int n = 0; n < ORDERS; n++) addRegistrations();
        finished++;
    });
    go = true;
    if (!qvharness::waitUntil([&] { return finished.load() == 2; }, 60000)) {
        ADD_FAILURE() << "deadlock: the threads did not end within a minute";
        std::abort();  // joining would hang the run
    }
    arrivals.join();
    registrations.join();

    queueMarker("sched1");
    ASSERT_TRUE(markerCame(registrant));

    // Per job: seen (listed or added), and a delete event after the last
    // time it was seen when it left.
    std::map<std::string, int> last_seen, deleted_at;
    std::vector<Received> got = events(registrant);
    for (size_t e = 0; e < got.size(); e++) {
        int type = got[e].bodyInt(0);
        for (WmJob* job : jobs) {
            std::string id = job->id().c_str();
            if (type == QV_ResourceManagerDeleteJobEventType) {
                if (qvharness::carriesText(got[e].body, job->resmgrjobid().c_str()))
                    deleted_at[id] = (int)e;
            } else if (qvharness::carriesText(got[e].body, id)) {
                last_seen[id] = (int)e;
            }
        }
    }
    for (int i = 0; i < JOBS; i++) {
        std::string id = jobs[i]->id().c_str();
        bool seen = last_seen.count(id) > 0;
        if (i % 2 == 1) {
            EXPECT_TRUE(seen) << id << " is alive and never reached the registrant";
        } else if (seen) {
            EXPECT_TRUE(deleted_at.count(id) > 0 && deleted_at[id] > last_seen[id])
                << id << " was seen and left without its delete event after";
        }
    }

    for (int i = 1; i < JOBS; i += 2) daemon->deleteJob(jobs[i]);
    queueMarker("sched1");
    ASSERT_TRUE(markerCame(registrant));
    for (WmJob* job : jobs) {
        EXPECT_TRUE(qvharness::waitUntil([&] { return heldBeyondTheTest(job) == 0; }, 10000))
            << job->id().c_str();
        job->rel_ref("test");
    }
}

// What an arrival does: holding its first step's lock, it waits for the
// tree lock (and then the registrations' lock). A registration coding its
// all-jobs event under the tree lock waits on that step for ever.
TEST_F(ScheddRegistrationLocksTest, AnAllJobsEventWaitingForAStepLockHoldsNeitherTreeNorRegistrations) {
    FakePeer& sched1 = registrant("sched1", 0);
    WmDaemon* daemon = &this->daemon();
    WmJob* job = makeJob("held", 7, 1, Step::STATE_IDLE);
    job->schedulerId("sched1");
    ASSERT_EQ(0, daemon->insertJob(job, 0));
    Step* step = job->steps()->first();
    ScheddStep* ss = daemon->findStep(step->id(), "test");
    ASSERT_NE(nullptr, ss);
    ss->Lock("test");

    std::atomic<bool> registered{false}, arrival_through{false};
    std::thread registration([&] {
        addRegistrations();
        registered = true;
    });
    // The coding of the event waits for the step, on whichever thread.
    bool coding_waits = qvharness::waitUntil([&] { return StepLockProbe::waiters(step) > 0; }, 30000);
    EXPECT_TRUE(coding_waits);
    std::thread arrival([&] {
        daemon->lockScheddTree("test");
        daemon->unlockScheddTree("test");
        daemon->_scheduler_registrations.lock("test");
        daemon->_scheduler_registrations.unlock("test");
        arrival_through = true;
    });
    EXPECT_TRUE(qvharness::waitUntil([&] { return arrival_through.load(); }, 30000))
        << "the arrival waits behind the registration, which waits on the arrival's step";
    EXPECT_TRUE(registered.load());
    // Let go either way, so that the threads end.
    ss->UnLock("test");
    arrival.join();
    registration.join();

    unfileJob(*daemon, job);
    ss->rel_stepRef("test");
    queueMarker("sched1");
    ASSERT_TRUE(markerCame(sched1));
    std::vector<Received> got = events(sched1);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(QV_ResourceManagerAllJobsEventType, got[0].bodyInt(0));
    EXPECT_TRUE(qvharness::carriesText(got[0].body, job->id().c_str()));
    EXPECT_EQ(QV_ResourceManagerDeleteJobEventType, got[1].bodyInt(0));
    EXPECT_TRUE(qvharness::carriesText(got[1].body, job->resmgrjobid().c_str()));
    EXPECT_TRUE(qvharness::waitUntil([&] { return heldBeyondTheTest(job) == 0; }, 10000));
    job->rel_ref("test");
}

}  // namespace
