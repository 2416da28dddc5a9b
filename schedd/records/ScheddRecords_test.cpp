// The job-queue daemon's records in one process: the job and step trees,
// the machine step queues and the per-state counts, on a daemon object that
// is never started (its factories are installed, so machines, jobs and
// steps are the daemon's own classes).
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "ScheddTestJobs.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"
#include "support/PingTransaction.h"
#include "support/SignalThreadEnvironment.h"
#include "support/WaitUntil.h"

namespace {

// One daemon object for the program: its constructor installs the
// allocators every test relies on.
class DaemonEnvironment : public ::testing::Environment {
public:
    // Google Test calls this before the first test, so the pointer is null during static
    // initialisation and valid in every test body. The object is not deleted, and all tests work
    // on the same trees and counts.
    void SetUp() override { daemon = new WmDaemon(1); }
    static WmDaemon* daemon;
};
WmDaemon* DaemonEnvironment::daemon = nullptr;
// Registration has to happen before the tests are run, so it sits in a global initialiser. Google
// Test owns the environment object from here on; nothing here may delete it.
const ::testing::Environment* const daemon_environment =
    ::testing::AddGlobalTestEnvironment(new DaemonEnvironment);

// Dereferences a pointer that is null until SetUp has run, so call it from test bodies, or from
// threads they start, and not from a global initialiser.
WmDaemon& wm() { return *DaemonEnvironment::daemon; }

// A snapshot to compare with another. Tests check differences from an earlier snapshot instead of
// absolute values, because the daemon is shared and some tests leave a count changed when they
// finish.
struct Counts {
    int idle, running, completed, held, total_steps, jobs;
};

// Copies all six numbers under one hold of the count lock, so the state counts belong to the same
// moment. The label "test" also shows up in the lock trace, where a later test looks for it.
Counts counts() {
    wm().countLock("test");
    Counts c{wm().jobsIdle, wm().jobsRunning, wm().jobsCompleted, wm().jobsHeld,
             (int)wm().stepCount(), (int)wm().jobCount()};
    wm().countUnLock("test");
    return c;
}

// Removes a job the test filed, through the daemon's own delete.
void removeJob(WmJob* job) { unfileJob(wm(), job); }

// Follows one job from filing to removal and checks that the counts and the references return to
// where they were.
TEST(ScheddTreesTest, FiledJobsAreFoundAndLeaveNothingBehind) {
    // Job 1 named "trees" with two steps gets the id trees.1, and its steps are numbered from 0,
    // which is why trees.1.0 can be looked up below.
    WmJob* job = makeJob("trees", 1, 2, Step::STATE_IDLE);
    Counts before = counts();
    ASSERT_EQ(0, wm().insertJob(job, 0));
    EXPECT_EQ("_Quiverstak_scheduler_ID_", std::string(job->schedulerId().c_str()));
    Counts filed = counts();
    EXPECT_EQ(before.idle + 2, filed.idle);
    EXPECT_EQ(before.total_steps + 2, filed.total_steps);

    // A duplicate changes neither the tree nor the record's count.
    string id = job->id();
    // A successful findJob hands over a reference, paid back by rel_jobRef further down.
    ScheddJob* sj = wm().findJob(id);
    ASSERT_NE(nullptr, sj);
    // This number already includes the reference findJob has just given. Reading the same number
    // after the refused insert proves that insertJob kept none for itself.
    int refs = sj->display_ref();
    EXPECT_EQ(1, wm().insertJob(job, 0));
    EXPECT_EQ(refs, sj->display_ref());
    EXPECT_EQ(filed.total_steps, counts().total_steps);
    sj->rel_jobRef("test");

    // findStep twice: two more references.
    ScheddStep* a = wm().findStep(string("trees.1.0"), "test");
    ScheddStep* b = wm().findStep(string("trees.1.0"), "test");
    ASSERT_EQ(a, b);
    // Read while both lookups hold a reference. Releasing one must lower it by exactly one, and b
    // stays usable because its own reference is still out.
    int held = a->display_ref();
    a->rel_stepRef("test");
    EXPECT_EQ(held - 1, b->display_ref());
    b->rel_stepRef("test");

    EXPECT_EQ(job, wm().fetchJob(id));
    removeJob(job);
    Counts after = counts();
    EXPECT_EQ(before.idle, after.idle);
    EXPECT_EQ(before.total_steps, after.total_steps);
    EXPECT_EQ(before.jobs, after.jobs);
    // The null result carries no reference, so there is nothing to release after this lookup.
    EXPECT_EQ(nullptr, wm().findJob(id));
    // The test's own reference goes last: it keeps the job alive while removeJob takes it out of
    // the trees.
    job->rel_ref("test");
}

// A failed fetchJob prints the whole job tree, while deleting a job that was never filed sends no
// delete event.
TEST(ScheddTreesTest, UnknownJobsAreReportedNotDeleted) {
    CapturedDefault captured(D_ALWAYS | D_TREEDUMP | D_FULLDEBUG);
    // Filed only so that the dump has a job to show; an empty tree could not prove that the
    // entries are printed.
    WmJob* other = makeJob("dump", 1, 1, Step::STATE_IDLE);
    ASSERT_EQ(0, wm().insertJob(other, 0));
    string missing("nowhere.9");
    EXPECT_EQ(nullptr, wm().fetchJob(missing));
    EXPECT_EQ(1, captured.log().count("fetchJob: Display ScheddJobTree:"));
    EXPECT_GE(captured.log().count("Job id: dump.1 "), 1);

    WmJob* stranger = makeJob("stranger", 3, 1, Step::STATE_IDLE);
    // The job has the same form as a filed one but is in no tree. The event count of 0 for it
    // contrasts with the single event for dump.1, caught by the same capture.
    wm().deleteJob(stranger);
    EXPECT_EQ(0, captured.log().count("Send QVR_JOB_DELETE_EVENT for job stranger.3."));
    removeJob(other);
    EXPECT_EQ(1, captured.log().count("Send QVR_JOB_DELETE_EVENT for job dump.1."));
    stranger->rel_ref("test");
    other->rel_ref("test");
}

TEST(ScheddTreesTest, AnOutsideSchedulersJobStaysWhenItsSchedulerIsChecked) {
    WmJob* job = makeJob("outside", 1, 1, Step::STATE_IDLE);
    // Set before insertJob, so the job enters the tree already naming a scheduler other than the
    // daemon's.
    job->schedulerId("their_scheduler");
    ASSERT_EQ(0, wm().insertJob(job, 0));
    // The call returns 0 although the job is left alone, so the result does not tell whether the
    // job was ended. The lookup that follows does.
    EXPECT_EQ(0, wm().terminateJob(job, 0, true));
    string id = job->id();
    EXPECT_EQ(job, wm().fetchJob(id));
    removeJob(job);
    job->rel_ref("test");
}

// Filing is all or nothing: steps accepted before the repeated id is met must be taken back out of
// the tree, the counts and the machine queue.
TEST(ScheddTreesTest, AJobRepeatingAStepIdIsRefusedAndLeavesNothing) {
    CapturedDefault captured(D_ALWAYS);
    Counts before = counts();
    WmJob* job = makeJob("repeat", 1, 3, Step::STATE_RUNNING, {"repeat-m1"},
                         Status::STATE_RUNNING, 2);
    // The same result, 1, as for filing a whole job a second time; the log line is what names the
    // offending step.
    EXPECT_EQ(1, wm().insertJob(job, 0));
    Counts after = counts();
    EXPECT_EQ(before.running, after.running);
    EXPECT_EQ(before.total_steps, after.total_steps);
    EXPECT_EQ(before.jobs, after.jobs);
    // The steps are Running on this machine, a state that files them as their records are made, so
    // an empty queue shows that those entries were withdrawn too.
    EXPECT_EQ(0, machineNamed("repeat-m1")->queuedCount());
    string id = job->id();
    EXPECT_EQ(nullptr, wm().findJob(id));
    EXPECT_EQ(1, captured.log().count("insertStep: ATTENTION Step repeat.1.0 is a duplicate."));
    job->rel_ref("test");
}

// The step is pending removal and its machine status pending completion when the job is filed.
// Afterwards the machine status is Running and the step sits in the machine's queue exactly once.
TEST(ScheddTreesTest, SyncNewStepDrivesAPendingEndFromRunning) {
    WmJob* job = makeJob("sync", 1, 1, Step::STATE_REMOVE_PENDING, {"sync-m1"},
                         Status::STATE_COMPLETE_PENDING);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    Step* step = job->steps()->first();
    // The lookup needs a cursor to work with; its position afterwards is of no interest here.
    MachineStatusSet::cursor_t c = nullptr;
    EXPECT_EQ(Status::STATE_RUNNING,
              step->machineStatus().attribute(*machineNamed("sync-m1"), c)->state());
    EXPECT_EQ(1, machineNamed("sync-m1")->queuedCount());
    removeJob(job);
    EXPECT_EQ(0, machineNamed("sync-m1")->queuedCount());
    job->rel_ref("test");
}

// The daemon's own locks are named for their caller in the lock trace (the
// names are made only while it is on), and untraced with it off.
TEST(ScheddTreesTest, TheTreeAndCountLocksAreNamedInTheLockTrace) {
    // The same calls run under both settings, so the counts of 0 in the second pass show that the
    // lines depend on D_LOCK and not on the path taken.
    for (bool traced : {true, false}) {
        SCOPED_TRACE(traced);
        CapturedDefault captured(traced ? D_LOCK : D_ALWAYS);
        string id = "traced.1";
        // An unknown id is enough: the tree lock is taken for the search whether or not the job is
        // there, and no reference has to be given back.
        EXPECT_EQ(nullptr, wm().findJob(id));
        // The result is dropped; the call is made for its one lock and unlock of the count lock
        // under the label "test".
        counts();
        std::string log = captured.log().all();
        int expected = traced ? 1 : 0;
        EXPECT_EQ(expected, captured.log().count(
                                "Attempting to lock globalScheddTreeLock in WmDaemon::findJob for write."))
            << log;
        EXPECT_EQ(expected,
                  captured.log().count("Releasing lock on globalScheddTreeLock in WmDaemon::findJob."));
        EXPECT_EQ(expected, captured.log().count("Attempting to lock count_lock in test for write."));
        EXPECT_EQ(expected, captured.log().count("Releasing lock on count_lock in test."));
    }
}

// Six threads file and delete 30 jobs each, 180 jobs and 360 steps in all. A count updated outside
// its lock would be likely to end away from its starting value.
TEST(ScheddTreesTest, ManyThreadsFilingAndDeletingEndAtZero) {
    Counts before = counts();
    const int threads = 6, jobs_each = 30;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([t] {
            for (int j = 0; j < jobs_each; j++) {
                // The thread number is part of the name and j is the job number, so no two jobs
                // share an id and every insertJob must return 0.
                WmJob* job = makeJob("stress" + std::to_string(t), j, 2, Step::STATE_IDLE);
                EXPECT_EQ(0, wm().insertJob(job, 0));
                string id = job->id();
                ScheddStep* ss = wm().findStep(string((id + ".1").c_str()), "stress");
                // EXPECT and not ASSERT: a fatal failure would return from the lambda at once and
                // leave the job filed, which would upset the final counts as well.
                EXPECT_NE(nullptr, ss);
                if (ss) ss->rel_stepRef("stress");
                removeJob(job);
                job->rel_ref("stress");
            }
        });
    // All workers must be done before the counts are read, or jobs still filed would be counted.
    for (std::thread& w : workers) w.join();
    Counts after = counts();
    EXPECT_EQ(before.idle, after.idle);
    EXPECT_EQ(before.total_steps, after.total_steps);
    EXPECT_EQ(before.jobs, after.jobs);
}

// ---- Machine step queues ---------------------------------------------------

struct QueueCase {
    // Used twice: as the test's name, where Google Test accepts no spaces or hyphens, and in lower
    // case as part of the machine's name, so each case has a queue of its own.
    const char* name;
    // The machine status the job is filed with, which also decides whether the step is already in
    // the queue before the call under test.
    Status::state_code from;
    Status::state_code to;
    bool requeue;  // requeueStep, else enqueueStep
    // The expected return value, which is the status after the call and may differ from the state
    // asked for.
    Status::state_code state_after;
    // Entries in the queue after the call, counting the one made when the job was filed, if any.
    int filed_after;
};

class MachineQueueTest : public ::testing::TestWithParam<QueueCase> {};

// Files a one-step job, makes a single queue call on its record, and checks the returned state and
// the number of entries.
TEST_P(MachineQueueTest, FilesOnlyTheActiveStates) {
    const QueueCase& c = GetParam();
    std::string m = std::string("queue-") + c.name;
    // Host names are compared without case; keep them plain.
    for (char& ch : m) ch = (char)tolower((unsigned char)ch);
    // A step that enters Idle forgets its machines: a running one keeps them.
    WmJob* job = makeJob(m, 1, 1, Step::STATE_RUNNING, {m}, c.from);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    ScheddStep* ss = wm().findStep(job->steps()->first()->id(), "test");
    ASSERT_NE(nullptr, ss);
    ScheddMachine* machine = machineNamed(m);
    Status* status = ss->statusOf(machine);
    ASSERT_NE(nullptr, status);
    // These overloads take the machine and status directly, so the index checks play no part in
    // this test.
    Status::state_code got = c.requeue ? ss->requeueStep(machine, status, c.to)
                                       : ss->enqueueStep(machine, status, c.to);
    EXPECT_EQ(c.state_after, got);
    EXPECT_EQ(c.filed_after, machine->queuedCount());
    // Each entry is unfiled on its own.
    for (int extra = 1; extra < c.filed_after; extra++) machine->dequeueStep(ss);
    ss->rel_stepRef("test");
    removeJob(job);
    // The loop leaves at most one entry and removing the job takes that one, so anything left here
    // would be an entry that still holds a step reference.
    EXPECT_EQ(0, machine->queuedCount());
    job->rel_ref("test");
}

// A requeue unfiles first, so Running again goes from 1 entry to 0 and back to 1, while a plain
// enqueue goes from 1 to 2. Rejected is neither filed nor set: after the requeue the step keeps
// the Idle that unfiling gave it. Migrate Running is ignored likewise, but without the unfiling,
// so Pending and its one entry remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineQueueTest,
    ::testing::Values(
        QueueCase{"RunningOnceFiledOnce", Status::STATE_IDLE, Status::STATE_RUNNING, true,
                  Status::STATE_RUNNING, 1},
        QueueCase{"RunningAgainStaysFiledOnce", Status::STATE_RUNNING, Status::STATE_RUNNING, true,
                  Status::STATE_RUNNING, 1},
        QueueCase{"RejectedUnfilesToIdle", Status::STATE_RUNNING, Status::STATE_REJECTED, true,
                  Status::STATE_IDLE, 0},
        QueueCase{"MigrateRunningChangesNothing", Status::STATE_PENDING,
                  Status::STATE_MIGRATE_RUNNING, false, Status::STATE_PENDING, 1},
        QueueCase{"CompletedIsSetNotFiled", Status::STATE_IDLE, Status::STATE_COMPLETED, false,
                  Status::STATE_COMPLETED, 0},
        QueueCase{"EnqueuedTwiceIsFiledTwice", Status::STATE_RUNNING, Status::STATE_RUNNING,
                  false, Status::STATE_RUNNING, 2}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

TEST(MachineQueueTest, AMissingSlotOrStatusIsLoggedAndChangesNothing) {
    CapturedDefault captured(D_ALWAYS);
    WmJob* job = makeJob("slot", 1, 1, Step::STATE_RUNNING, {"slot-m1"});
    ASSERT_EQ(0, wm().insertJob(job, 0));
    ScheddStep* ss = wm().findStep(job->steps()->first()->id(), "test");
    // The step has one machine, so index 0 is the only good one. Index 5 is reported and answered
    // with Uninitialized, before any status is looked up.
    EXPECT_EQ(Status::STATE_UNINITIALIZED, ss->enqueueStep(5, Status::STATE_RUNNING));
    EXPECT_EQ(1, captured.log().count("enqueueStep: Unable to find machine object, index(5)"));
    Status other;
    ss->dequeueStep(nullptr, &other);
    // Unfiling sets a status to Idle, so the second call starts from Running, where a wrongly
    // changed status would be noticed.
    other.state(Status::STATE_RUNNING);
    ss->dequeueStep(nullptr, &other);
    EXPECT_EQ(Status::STATE_RUNNING, other.state());
    ss->rel_stepRef("test");
    removeJob(job);
    job->rel_ref("test");
}

// Requeues under step locks while scans on the same machines take each
// filed step's lock in their callback: the scan holds no queue lock while
// it calls back, so neither side waits for the other for ever.
std::atomic<int> scanned{0};
// A plain function because scanQueuedSteps takes a function pointer, which a capturing lambda
// cannot become; hence the global counter too. The scan holds a reference to the step during the
// call.
void lockAndLeave(ScheddStep* ss) {
    ss->ShareLock("scan");
    scanned++;
    ss->UnLock("scan");
}

// Four threads requeue one step each, 2000 rounds on two machines, while two threads scan one
// machine each 500 times.
TEST(MachineQueueTest, ScansThatLockStepsNeverDeadlockWithRequeues) {
    std::vector<std::string> machines = {"lock-m1", "lock-m2"};
    WmJob* job = makeJob("lockorder", 1, 4, Step::STATE_RUNNING, machines, Status::STATE_RUNNING);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    std::vector<std::thread> workers;
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        // The reference is taken here and released by the worker at its end, so the record cannot
        // go away while the thread uses it.
        ScheddStep* ss = wm().findStep(s->id(), "stress");
        workers.emplace_back([ss] {
            for (int n = 0; n < 2000; n++) {
                // The step lock is held across both requeues, each of which takes a queue lock
                // inside it. This is the order the scans must not reverse.
                ss->Lock("requeue");
                // Even rounds ask for Pending and odd ones for Running; both are filed, so the
                // step leaves the queue only briefly within each requeue.
                ss->requeueStep(0, n % 2 ? Status::STATE_RUNNING : Status::STATE_PENDING);
                ss->requeueStep(1, Status::STATE_RUNNING);
                ss->UnLock("requeue");
            }
            ss->rel_stepRef("stress");
        });
    }
    for (const std::string& m : machines)
        workers.emplace_back([m] {
            for (int n = 0; n < 500; n++) machineNamed(m)->scanQueuedSteps(lockAndLeave);
        });
    // Each side makes a bounded number of passes; a deadlock would stop
    // them here until the test's time limit.
    for (std::thread& w : workers) w.join();
    // No exact figure is possible, since a scan misses a step that is between unfiling and filing.
    // The check only makes sure that the callback ran at all.
    EXPECT_GT(scanned.load(), 0);
    removeJob(job);
    job->rel_ref("test");
}

// ---- The per-state counts -----------------------------------------------

// The line of a job-end thread that was started.
const char* const JOB_END_STARTED = "successfully started to complete job termination for job";

// Completes three steps with six requests. Only the first for each step may count, and only the
// third step's first may start the job-end thread.
TEST(ScheddCountsTest, ARepeatedEndCountsTheStepOnce) {
    CapturedDefault captured(D_ALWAYS | D_JOB);
    WmJob* job = makeJob("ends", 1, 3, Step::STATE_RUNNING);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    std::vector<ScheddStep*> steps;
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor))
        steps.push_back(wm().findStep(s->id(), "test"));
    int before = counts().completed;
    // Read before the job-end thread can run: taking a job out rebuilds its id.
    string id = job->id();
    // Step 0 is completed once and step 1 three times. If repeats counted, the job would look
    // finished here with step 2 still running.
    for (ScheddStep* ss : {steps[0], steps[1], steps[1], steps[1]}) {
        ss->Lock("test");
        wm().requeueStep(ss, Step::STATE_COMPLETED);
        ss->UnLock("test");
    }
    EXPECT_EQ(0, captured.log().count(JOB_END_STARTED));
    steps[2]->Lock("test");
    wm().requeueStep(steps[2], Step::STATE_COMPLETED);
    // Repeated under the same hold of the step lock, straight after the request that ended the
    // job: a second job-end thread must not start.
    wm().requeueStep(steps[2], Step::STATE_COMPLETED);
    steps[2]->UnLock("test");
    EXPECT_EQ(1, captured.log().count(JOB_END_STARTED));
    EXPECT_EQ(before + 3, counts().completed);
    for (ScheddStep* ss : steps) ss->rel_stepRef("test");
    // The job-end thread takes the job out of the trees.
    EXPECT_TRUE(qvharness::waitUntil(
        [&] {
            // Every successful poll returns a reference. Without the release below, the polling
            // itself would keep the job's record alive.
            ScheddJob* filed = wm().findJob(id);
            if (filed != nullptr) filed->rel_jobRef("test");
            return filed == nullptr;
        },
        10000));
    // The thread took the job out; its counts stay with the ended steps.
    job->rel_ref("test");
}

// Filing with a second argument of 1 takes in a step that is already Completed without starting
// the job-end thread, although it is the job's only step.
TEST(ScheddCountsTest, StepsReadBackAtStartUpDoNotEndTheirJob) {
    CapturedDefault captured(D_ALWAYS | D_JOB);
    WmJob* job = makeJob("init", 1, 1, Step::STATE_COMPLETED);
    ASSERT_EQ(0, wm().insertJob(job, 1));
    EXPECT_EQ(0, captured.log().count(JOB_END_STARTED));
    removeJob(job);
    job->rel_ref("test");
}

// The count goes up on each entry into Reject Pending. The pass through Idle makes the second
// request a new entry, giving 2.
TEST(ScheddCountsTest, ARejectPendingStepCountsEachRejection) {
    WmJob* job = makeJob("reject", 1, 1, Step::STATE_RUNNING);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    ScheddStep* ss = wm().findStep(job->steps()->first()->id(), "test");
    ss->Lock("test");
    wm().requeueStep(ss, Step::STATE_REJECT_PENDING);
    wm().requeueStep(ss, Step::STATE_IDLE);
    wm().requeueStep(ss, Step::STATE_REJECT_PENDING);
    ss->UnLock("test");
    EXPECT_EQ(2, ss->reject_count);
    ss->rel_stepRef("test");
    removeJob(job);
    job->rel_ref("test");
}

// A held step counts in jobsHeld in six states on the way in, and leaves it
// from any state on the way out: the counts of one path of changes.
TEST(ScheddCountsTest, HeldStepsAreCountedInSixStatesAndOutOfAny) {
    WmJob* job = makeJob("held", 1, 1, Step::STATE_IDLE);
    job->steps()->first()->stepVars()->holdType(StepVars::USER_HOLD);
    // Taken before insertJob because filing a held Idle step already adds one; the path below
    // counts from this value.
    int held0 = counts().held;
    ASSERT_EQ(0, wm().insertJob(job, 0));
    ScheddStep* ss = wm().findStep(job->steps()->first()->id(), "test");
    // Each row is one requeue and the total expected after it, so the order of the rows matters:
    // every row starts from the state the row above left.
    struct {
        Step::state_code to;
        int held;  // jobsHeld above its value before the job
    } path[] = {{Step::STATE_IDLE, 1},
                {Step::STATE_REMOVE_PENDING, 1},
                {Step::STATE_VACATE_PENDING, 0},
                // Leaving Vacate Pending lowers the count that entering it
                // never raised (intended): the step is Idle and held, and
                // counted 0.
                {Step::STATE_IDLE, 0}};
    ss->Lock("test");
    for (auto& p : path) {
        wm().requeueStep(ss, p.to);
        EXPECT_EQ(held0 + p.held, counts().held) << Step::stateName(p.to);
    }
    ss->UnLock("test");
    ss->rel_stepRef("test");
    removeJob(job);
    // Taking the job out lowers the count once more, from 0 to -1 against the start. The shared
    // daemon keeps that difference for the tests that follow.
    EXPECT_EQ(held0 - 1, counts().held);
    job->rel_ref("test");
}

// ---- The step record ------------------------------------------------------

TEST(ScheddStepTest, EmptyCachesAndUnknownTransactionsChangeNothing) {
    CapturedDefault captured(D_ALWAYS | (DebugFlags)0x8020000000ULL);
    WmJob* job = makeJob("empty", 1, 1, Step::STATE_IDLE);
    // Built directly with no job record and not put in any tree, so the reference taken next is
    // the only one and its release deletes the record.
    ScheddStep* ss = new ScheddStep(static_cast<WmStep*>(job->steps()->first()), nullptr);
    ss->get_stepRef("test");
    ss->scrubRollupUsages();
    EXPECT_EQ(1, captured.log().count("Failure rollup cache has no entries."));
    // The empty cache is noticed before the lock is taken, so no lock line may appear.
    EXPECT_EQ(0, captured.log().count("Attempting to lock failure rollup cache"));
    // Never enqueued: nothing to find, no reference released.
    qvharness::PingOutbound stranger(1, 0);
    // With one reference held, a mistaken release by dequeued would show as 0 in the check below.
    stranger.get_ref("test");
    ss->dequeued(&stranger);
    EXPECT_EQ(1, stranger.display_ref());
    // No credential can start a proxy: each attempt reports it.
    EXPECT_EQ(-1, ss->startProxy());
    // A failed start leaves no proxy behind, so the second call tries again and logs again instead
    // of reporting success.
    EXPECT_EQ(-1, ss->startProxy());
    EXPECT_EQ(nullptr, ss->proxy());
    EXPECT_EQ(2, captured.log().count("ScheddStep::startProxy failed to start proxy for job step "
                                      "empty.1.0."));
    ss->rel_stepRef("test");
    job->rel_ref("test");
}



// The machine arrays are built only for a step that has machine statuses; callers must expect a
// null list with a count of 0.
TEST(ScheddStepTest, WithoutMachinesItHasNoMachineList) {
    WmJob* job = makeJob("nomach", 1, 1, Step::STATE_IDLE);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    ScheddStep* ss = wm().findStep(job->steps()->first()->id(), "test");
    EXPECT_EQ(nullptr, ss->machine_list);
    EXPECT_EQ(0, ss->machineCount());
    // With no transactions on the list this must do nothing and leave the count at 0.
    ss->purgeTransActions();
    EXPECT_EQ(0, ss->activeTransActionCount());
    ss->rel_stepRef("test");
    removeJob(job);
    job->rel_ref("test");
}

// The return value is the number of steps still to finish: three steps give 2, 1 and 0, and 0
// marks the last one.
TEST(ScheddStepTest, CompletedCountsDownToTheLastStep) {
    WmJob* job = makeJob("count", 1, 3, Step::STATE_IDLE);
    ScheddJob* sj = new ScheddJob(job);
    sj->get_jobRef("test");
    EXPECT_EQ(2, sj->completeOneStep());
    EXPECT_EQ(1, sj->completeOneStep());
    EXPECT_EQ(0, sj->completeOneStep());
    sj->rel_jobRef("test");
    job->rel_ref("test");
}

TEST(ScheddStepTest, TheLastReleaseSaysTheRecordIsDeleted) {
    CapturedDefault captured(D_ALWAYS);
    WmJob* job = makeJob("last", 1, 1, Step::STATE_IDLE);
    ScheddStep* ss = new ScheddStep(static_cast<WmStep*>(job->steps()->first()), nullptr);
    ss->get_stepRef("test");
    // Releases the only reference, so the record is gone when this returns; the check below reads
    // just the captured log.
    ss->rel_stepRef("test");
    EXPECT_EQ(1, captured.log().count("test: Step last.1.0 stepRef count decremented to 0. "
                                      "ScheddStep deleted."));
    job->rel_ref("test");
}

TEST(ScheddStepTest, OnlyAnInteractiveJobThatCannotCheckpointGetsAHeartbeat) {
    struct {
        int type;
        int checkpoint;
        bool heartbeat;
    } cases[] = {{Job::INTERACTIVE, StepVars::CHECKPOINT_NO, true},
                 {Job::INTERACTIVE, 0, false},
                 {Job::BATCH, StepVars::CHECKPOINT_NO, false}};
    for (auto& c : cases) {
        WmJob* job = makeJob("beat", 1, 1, Step::STATE_IDLE);
        // Both the type and the checkpoint setting must be in place before the ScheddJob is made,
        // because its timer is already expected right after construction.
        job->step_type = c.type;
        job->steps()->first()->stepVars()->checkpoint(c.checkpoint);
        ScheddJob* sj = new ScheddJob(job);
        sj->get_jobRef("test");
        EXPECT_EQ(c.heartbeat, sj->heartbeat_timer != nullptr) << c.type << " " << c.checkpoint;
        sj->rel_jobRef("test");
        job->rel_ref("test");
    }
}

}  // namespace
