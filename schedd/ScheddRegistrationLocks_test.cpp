// The registration order against jobs arriving and leaving at the same
// time, in one process (a daemon object that is never started) with a fake
// registrant on loopback: no deadlock between the tree lock and the
// registrations' lock, every job alive at a registration reaches the
// registrant, every one it saw and that left has its delete event after,
// and every reference comes back.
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

// What arrival does last: the add event, under the registrations' lock.
void announce(WmDaemon& daemon, WmJob* job) {
    AddJobRmEvent* event = AddJobRmEvent::createNew();
    event->schedulerId(job->schedulerId());
    event->job(job);
    daemon._scheduler_registrations.lock("test");
    daemon._scheduler_registrations.queueEvent(event);
    daemon._scheduler_registrations.unlock("test");
}

const char* const MARKER = "end-of-test@marker";

void queueDeleteMarker(WmDaemon& daemon) {
    DeleteJobRmEvent* event = DeleteJobRmEvent::createNew();
    event->schedulerId("sched1");
    event->jobId(MARKER);
    daemon._scheduler_registrations.lock("test");
    daemon._scheduler_registrations.queueEvent(event);
    daemon._scheduler_registrations.unlock("test");
}

int heldBeyondTheTest(WmJob* job) {
    int n = job->get_ref("probe");
    job->rel_ref("probe");
    return n - 2;
}

TEST(ScheddRegistrationLocksTest, AddsWhileJobsArriveAndLeaveNeitherDeadlockNorLoseAnEvent) {
    WmDaemon* daemon = new WmDaemon(1);  // lives to the end of the program
    qvharness::LoopbackBlock block(qvharness::LoopbackBlock::currentTestName());
    for (const char* host : {"hostA", "hostC"}) block.addHost(host);
    ASSERT_EQ(0, HostMap::theHostMap().parse(block.hostMapText().c_str(), "test"));
    NetProcess::setLocalMachine(Machine::get_machine("hostA"));
    FakePeer registrant(block, "hostC");
    registrant.answer(RmApiEventCmd, FakePeer::Reply::ack(0));
    ASSERT_TRUE(registrant.listen(block.port()));

    ContextList<SchedulerRegistration> order;
    order.notOwner();
    SchedulerRegistration* reg = SchedulerRegistration::createNew();
    reg->schedulerId("sched1");
    reg->schedulerHostname("hostC");
    reg->schedulerPort(block.port());
    reg->schedulerMachine();
    ContextList<SchedulerRegistration>::cursor_t c = nullptr;
    order.insert_last(reg, c);

    std::vector<WmJob*> jobs;
    for (int i = 0; i < JOBS; i++) jobs.push_back(newJob(i));
    std::atomic<int> finished{0};
    std::atomic<bool> go{false};
    // Even jobs leave again; odd ones stay to the end.
    std::thread arrivals([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < JOBS; i++) {
            ASSERT_EQ(0, daemon->insertJob(jobs[i], 0));
            announce(*daemon, jobs[i]);
            if (i % 2 == 0) daemon->deleteJob(jobs[i]);
        }
        finished++;
    });
    std::thread registrations([&] {
        while (!go.load()) std::this_thread::yield();
        for (int n = 0; n < ORDERS; n++)
            SchedulerRegistrationInboundTransaction::apply(*daemon, order,
                                                           SCHEDULER_REGISTRATION_ADD);
        finished++;
    });
    go = true;
    if (!qvharness::waitUntil([&] { return finished.load() == 2; }, 60000)) {
        ADD_FAILURE() << "deadlock: the threads did not end within a minute";
        std::abort();  // joining would hang the run
    }
    arrivals.join();
    registrations.join();

    // Delivered in order on the registrant's one queue: once a last event
    // queued now has come, every one before it has.
    queueDeleteMarker(*daemon);
    auto events = [&] {
        std::vector<Received> out;
        for (const Received& r : registrant.journal())
            if (!r.malformed && !r.endOfTransmission()) out.push_back(r);
        return out;
    };
    ASSERT_TRUE(qvharness::waitUntil(
        [&] {
            std::vector<Received> got = events();
            return !got.empty() && qvharness::carriesText(got.back().body, MARKER);
        },
        30000));

    // Per job: seen (listed or added), and a delete event after the last
    // time it was seen when it left.
    std::map<std::string, int> last_seen, deleted_at;
    std::vector<Received> got = events();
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
    daemon->_scheduler_registrations.lock("test");
    daemon->_scheduler_registrations.destroySchedulerRegistrations();
    daemon->_scheduler_registrations.unlock("test");
    for (WmJob* job : jobs) {
        EXPECT_TRUE(qvharness::waitUntil([&] { return heldBeyondTheTest(job) == 0; }, 10000))
            << job->id().c_str();
        job->rel_ref("test");
    }
    order.clearList();
    registrant.stop();
}

}  // namespace
