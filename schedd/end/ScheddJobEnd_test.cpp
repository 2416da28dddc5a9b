// The end of a job and the completion of an interactive job on a daemon
// object that is never started: the job-end thread with the reservations
// of the daemon's tree, the complete-job command, and the complete orders
// (89) to fake start daemons listening on the test's loopback block.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CompleteJobOutboundTransaction.h"
#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "RecurringJobArrivedOutboundTransaction.h"
#include "ScheddInProcessDaemon.h"
#include "ScheddTestJobs.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/HostMap.h"
#include "fwork/MachineQueue.h"
#include "job/RecurringSchedule.h"
#include "job/Reservation.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "support/SignalThreadEnvironment.h"
#include "support/WaitUntil.h"

namespace {

using qvharness::FakePeer;
using qvharness::LoopbackBlock;
using qvharness::waitUntil;

// The start daemons' stream port when no configuration sets one.
const int FAKE_STARTD_PORT = 9611;

// The complete orders a fake start daemon got.
int received(const FakePeer& peer) {
    int n = 0;
    for (const qvharness::Received& r : peer.journal()) n += r.code == CompleteJobCmd;
    return n;
}

// Takes a reservation into the daemon's tree (the tree holds the reference).
void fileReservation(const char* id, const RecurringSchedule& schedule) {
    Reservation* r = new Reservation();
    r->get_ref("test");
    r->id(id);
    r->schedule(schedule);
    wm().lockScheddReservationTree("test");
    BT_Path::Levels stack;
    string key = id;
    ASSERT_EQ(nullptr, wm().globalScheddReservationTreePath.locate_value(stack, &key));
    wm().globalScheddReservationTreePath.insert_element(stack, r);
    wm().unlockScheddReservationTree("test");
}

// ---- The occurrences of a recurring reservation ----------------------------

TEST(RecurringScheduleTest, OccurrencesFollowStartAndPeriod) {
    struct Case {
        const char* name;
        RecurringSchedule schedule;
        time_t now;
        time_t next;
        bool within;
        long long index;  // of the occurrence started at or last before now
    } cases[] = {
        {"before the first", {1000, 100, -1}, 500, 1000, true, -1},
        {"on an occurrence", {1000, 100, -1}, 1200, 1300, true, 2},
        {"between two", {1000, 100, -1}, 1250, 1300, true, 2},
        {"next one is the end", {1000, 100, 1300}, 1250, 1300, true, 2},
        {"next one past the end", {1000, 100, 1299}, 1250, 1300, false, 2},
        {"one-time", {}, 1250, -1, false, -1},
        {"no period", {1000, 0, -1}, 1250, -1, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.next, c.schedule.nextOccurrence(c.now)) << c.name;
        EXPECT_EQ(c.within, c.schedule.withinEnd(c.schedule.nextOccurrence(c.now))) << c.name;
        EXPECT_EQ(c.index, c.schedule.indexAtTime(c.now)) << c.name;
    }
    RecurringSchedule daily{86400, 86400, -1};
    EXPECT_EQ(86400 + 3 * 86400, daily.occurrence(3));
    EXPECT_EQ(-1, daily.occurrence(-1));
    EXPECT_EQ(3, daily.indexAtTime(daily.occurrence(3)));
    // Past what time_t holds: none, not a wrapped time.
    EXPECT_EQ(-1, daily.occurrence(1LL << 62));
}

TEST(RecurringJobTest, TheOccurrenceIdReplacesWhatFollowsTheLastR) {
    struct Case {
        const char* id;
        int binding;
        const char* want;
    } cases[] = {
        {"c1.5.r", 7, "c1.5.r.7"},
        {"c1.5.r.3", 7, "c1.5.r.7"},
        {"hostA.12", 7, "r.7"},
        {"r.3", 9, "r.9"},
        {"", 0, "r.0"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.want,
                     RecurringJobArrivedOutboundTransaction::occurrenceReservationId(string(c.id), c.binding).c_str())
            << c.id;
}

// ---- The job-end thread ------------------------------------------------------

// A two-step job whose steps all end: the thread keeps it for the next
// occurrence only when its first step is bound to a recurring reservation
// with one left.
TEST(ScheddJobEndTest, TheFirstStepsReservationDecidesBetweenRemovalAndRestart) {
    wm();
    time_t now = time(nullptr);
    struct Case {
        const char* name;
        const char* reservation;  // null: the step is not bound
        bool filed;
        RecurringSchedule schedule;
        bool kept;
        const char* line;
    } cases[] = {
        {"occurrences left", "end1.r.1", true, {now - 1000, 3600, -1}, true, "with remaining occurrences"},
        {"the last occurrence is past", "end2.r.1", true, {now - 1000, 3600, now + 100}, false,
         "about to expire"},
        {"one-time", "end3.r.1", true, {}, false, "is a one-time reservation"},
        {"gone", "end4.r.1", false, {}, false, "is not found. Terminate the job."},
        {"not bound", nullptr, false, {}, false, nullptr},
    };
    int number = 1;
    for (const Case& c : cases) {
        CapturedDefault captured(D_ALWAYS | D_RESERVATION | D_TREEDUMP);
        if (c.filed) fileReservation(c.reservation, c.schedule);
        WmJob* job = makeJob("end", number++, 2, Step::STATE_RUNNING);
        Step* first = job->steps()->first();
        if (c.reservation != nullptr) {
            first->reservationId(c.reservation);
            first->reservationBinding(1);
        }
        ASSERT_EQ(0, wm().insertJob(job, 0)) << c.name;
        std::string id = job->id().c_str();
        std::vector<std::string> steps = {id + ".0", id + ".1"};
        for (const std::string& s : steps) {
            ScheddStep* ss = wm().findStep(string(s.c_str()), "test");
            ss->Lock("test");
            wm().requeueStep(ss, Step::STATE_COMPLETED);
            ss->UnLock("test");
            ss->rel_stepRef("test");
        }
        if (c.kept) {
            ASSERT_TRUE(waitUntil([&] { return captured.log().count("Unable to queue command (171)") == 1; },
                                  10000))
                << c.name << "\n"
                << captured.log().all();
            EXPECT_TRUE(filed(id)) << c.name;
            for (const std::string& s : steps) {
                EXPECT_EQ(Step::STATE_IDLE, stateOf(s)) << c.name << " " << s;
            }
            string key = id.c_str();
            ScheddJob* sj = wm().findJob(key);
            ASSERT_NE(nullptr, sj);
            EXPECT_EQ(0, sj->completedStepCount) << c.name;
            EXPECT_GE(job->submitTime(), now) << c.name;
            sj->rel_jobRef("test");
            // Back to Idle the steps count again: a second end ends it again.
            unfileJob(wm(), job);
        } else {
            EXPECT_TRUE(waitUntil([&] { return !filed(id); }, 10000)) << c.name;
            EXPECT_EQ(0, captured.log().count("Unable to queue command (171)")) << c.name;
        }
        if (c.line != nullptr) {
            EXPECT_EQ(1, captured.log().count(c.line)) << c.name << "\n" << captured.log().all();
        }
        job->rel_ref("test");
    }
}

// A job filed with every step already ended starts the job-end thread as
// its last step is filed; the thread takes it out while the filing still
// walks it, so the filing holds its own references meanwhile.
TEST(ScheddJobEndTest, AJobFiledWithEveryStepEndedIsTakenOutOnce) {
    wm();
    CapturedDefault captured(D_ALWAYS);
    std::vector<WmJob*> jobs;
    for (int number = 1; number <= 40; number++) {
        WmJob* job = makeJob("ended", number, 2, Step::STATE_NOTRUN);
        ASSERT_EQ(0, wm().insertJob(job, 0)) << number;
        jobs.push_back(job);
    }
    for (WmJob* job : jobs) {
        std::string id = job->id().c_str();
        EXPECT_TRUE(waitUntil([&] { return !filed(id); }, 10000)) << id;
    }
    EXPECT_TRUE(waitUntil([&] { return captured.log().count("jobRef count decremented to 0. Job deleted.") == 40; },
                          10000))
        << captured.log().all();
    for (WmJob* job : jobs) job->rel_ref("test");
}

// ---- The complete-job command ------------------------------------------------

class CompleteJobTest : public ::testing::Test {
protected:
    CompleteJobTest() : block(LoopbackBlock::currentTestName()) {
        wm();
        for (const char* host : {"cj1", "cj2", "cj3"}) block.addHost(host);
        std::string map = dir.path("hosts");
        block.writeHostMap(map);
        HostMap::theHostMap().load(map.c_str());
        MachineQueue::setRetryDelays(20, 100);
    }

    // An interactive job of one step per entry, each in its state on
    // `machines` (Running there).
    WmJob* interactiveJob(int number, const std::vector<Step::state_code>& states,
                          const std::vector<std::string>& machines = {}) {
        WmJob* job = makeJob("cj", number, (int)states.size(), Step::STATE_IDLE, machines, Status::STATE_RUNNING);
        job->step_type = Job::INTERACTIVE;
        job->submitTime(1700000000);
        JobStepList::cursor_t cursor = nullptr;
        for (size_t i = 0; i < states.size(); i++) job->steps()->next(cursor)->state(states[i]);
        EXPECT_EQ(0, wm().insertJob(job, 0));
        return job;
    }

    ScratchDir dir;
    LoopbackBlock block;
};

TEST_F(CompleteJobTest, RefusalsLeaveTheStepsAlone) {
    CapturedDefault captured(D_ALWAYS | D_JOB);
    WmJob* job = interactiveJob(1, {Step::STATE_RUNNING});
    struct Case {
        const char* name;
        const char* id;
        time_t submitted;
        const char* line;
    } cases[] = {
        {"unknown", "cj.999", 0, "CompleteJobCmd: Cannot find ScheddJob for job cj.999."},
        {"time mismatch", "cj.1", 1699999999, "CompleteJobCmd: found wrong job with id=cj.1 submission time"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, wm().completeJobCommand(string(c.id), c.submitted)) << c.name;
        EXPECT_EQ(1, captured.log().count(c.line)) << c.name << "\n" << captured.log().all();
        EXPECT_EQ(Step::STATE_RUNNING, stateOf("cj.1.0")) << c.name;
    }
    // The first completion takes the job; a second is refused untouched.
    string id = "cj.1";
    ScheddJob* sj = wm().findJob(id);
    ASSERT_NE(nullptr, sj);
    sj->receivedComplete = 1;
    EXPECT_EQ(-1, wm().completeJobCommand(id, 0));
    EXPECT_EQ(1, captured.log().count("CompleteJobCmd: Job cj.1 is in the process of being completed."));
    EXPECT_EQ(Step::STATE_RUNNING, stateOf("cj.1.0"));
    sj->rel_jobRef("test");
    unfileJob(wm(), job);
    job->rel_ref("test");
}

// A step without machines is removed at once, an ended one counts, and
// with the last of them the job ends.
TEST_F(CompleteJobTest, StepsWithoutMachinesEndTheJob) {
    CapturedDefault captured(D_ALWAYS | D_JOB);
    WmJob* job = interactiveJob(2, {Step::STATE_IDLE, Step::STATE_REMOVED, Step::STATE_NOTRUN});
    // Before the completion the ended steps do not count.
    EXPECT_EQ(0, captured.log().count("successfully started to complete job termination"));
    EXPECT_EQ(0, wm().completeJobCommand(string("cj.2"), 1700000000));
    EXPECT_TRUE(waitUntil([&] { return !filed("cj.2"); }, 10000)) << captured.log().all();
    EXPECT_EQ(1, captured.log().count("CompleteJobCmd: Sending step cj.2.0 to 0 machines."));
    job->rel_ref("test");
}

// A running step on three machines gets one complete order on each.
TEST_F(CompleteJobTest, ARunningStepGetsACompleteOrderOnEachMachine) {
    CapturedDefault captured(D_ALWAYS | D_JOB);
    std::vector<std::unique_ptr<FakePeer>> startds;
    for (const char* host : {"cj1", "cj2", "cj3"}) {
        startds.emplace_back(new FakePeer(block, host));
        startds.back()->answer(CompleteJobCmd, FakePeer::Reply::ack(1));
        ASSERT_TRUE(startds.back()->listen(FAKE_STARTD_PORT)) << host;
    }
    WmJob* job = interactiveJob(3, {Step::STATE_RUNNING}, {"cj1", "cj2", "cj3"});
    EXPECT_EQ(0, wm().completeJobCommand(string("cj.3"), 0));
    EXPECT_EQ(Step::STATE_COMPLETE_PENDING, stateOf("cj.3.0"));
    EXPECT_EQ(1, captured.log().count("CompleteJobCmd: Sending step cj.3.0 to 3 machines."));
    for (auto& peer : startds) {
        EXPECT_TRUE(waitUntil([&] { return received(*peer) == 1; }, 10000)) << peer->host();
        peer->stop();
    }
    // Each start daemon answered that it has the step: nothing is forced.
    EXPECT_EQ(0, captured.log().count("COMPLETE_JOB: Startd cannot find step"));
    EXPECT_EQ(Step::STATE_COMPLETE_PENDING, stateOf("cj.3.0"));
    unfileJob(wm(), job);
    job->rel_ref("test");
}

// The start daemon's answer to the complete order: 1 leaves the step to its
// report; 0 (it does not know the step) and no answer at all, after five
// retries, remove the step on that machine, which ends the job.
TEST_F(CompleteJobTest, AnUnknownOrUnreachedStepIsRemovedOnItsMachine) {
    struct Case {
        const char* name;
        FakePeer::Reply reply;
        int orders;
        const char* line;
        bool removed;
    } cases[] = {
        {"answered 1", FakePeer::Reply::ack(1), 1, nullptr, false},
        {"answered 0", FakePeer::Reply::ack(0), 1, "COMPLETE_JOB: Startd cannot find step cj.%d.0 on cj1.", true},
        {"never answered", FakePeer::Reply::hangUp(), 6,
         "COMPLETE_JOB: Step cj.%d.0 tried to send to Startd on cj1 6 times. Giving up.", true},
    };
    int number = 10;
    for (const Case& c : cases) {
        CapturedDefault captured(D_ALWAYS | D_JOB);
        FakePeer startd(block, "cj1");
        startd.answer(CompleteJobCmd, c.reply);
        ASSERT_TRUE(startd.listen(FAKE_STARTD_PORT)) << c.name;
        int n = number++;
        std::string id = "cj." + std::to_string(n);
        WmJob* job = interactiveJob(n, {Step::STATE_RUNNING}, {"cj1"});
        EXPECT_EQ(0, wm().completeJobCommand(string(id.c_str()), 0)) << c.name;
        EXPECT_TRUE(waitUntil([&] { return received(startd) == c.orders; }, 20000)) << c.name;
        if (c.line != nullptr) {
            char line[200];
            snprintf(line, sizeof line, c.line, n);
            EXPECT_TRUE(waitUntil([&] { return captured.log().count(line) == 1; }, 10000))
                << c.name << "\n" << captured.log().all();
        }
        if (c.removed) {
            EXPECT_TRUE(waitUntil([&] { return !filed(id); }, 10000)) << c.name << "\n" << captured.log().all();
        } else {
            EXPECT_EQ(Step::STATE_COMPLETE_PENDING, stateOf(id + ".0")) << c.name;
            unfileJob(wm(), job);
        }
        EXPECT_EQ(c.orders, received(startd)) << c.name;
        startd.stop();
        job->rel_ref("test");
    }
}

// The start of a checkpoint is announced to the machines of the step, as
// a job command 215 down the machine hierarchy.
TEST_F(CompleteJobTest, AStartingCheckpointGoesDownTheMachineHierarchy) {
    std::vector<std::unique_ptr<FakePeer>> startds;
    for (const char* host : {"cj1", "cj2"}) {
        startds.emplace_back(new FakePeer(block, host));
        ASSERT_TRUE(startds.back()->listen(FAKE_STARTD_PORT)) << host;
    }
    WmJob* job = interactiveJob(30, {Step::STATE_RUNNING}, {"cj1", "cj2"});
    ScheddStep* ss = wm().findStep(string("cj.30.0"), "test");
    ASSERT_NE(nullptr, ss);
    ss->Lock("test");
    ss->step->sendCkptStartingJobCmd();
    ss->UnLock("test");
    // The communique goes to the first machine, which passes it on; each
    // carries the command's code in its body.
    auto carries215 = [](const FakePeer& peer) {
        for (const qvharness::Received& r : peer.journal()) {
            if (r.code != HierarchicalMessageCmd) continue;
            for (unsigned w : r.body)
                if (w == (unsigned)CkptStartingJobCmd) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return carries215(*startds[0]); }, 10000));
    for (auto& peer : startds) peer->stop();
    ss->rel_stepRef("test");
    unfileJob(wm(), job);
    job->rel_ref("test");
}

}  // namespace
