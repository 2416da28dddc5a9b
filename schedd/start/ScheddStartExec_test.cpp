// What follows a start once the machines report, in one process until the
// step state machine drives it: tryToEnqueue on the daemon's classes, with
// a fake start daemon on hostB's start daemon port answering InitiateExec
// (64), and the job store the step is written to.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScheddReportingDaemon.h"
#include "fwork/AllCommands.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "util/JobQueue.h"

using namespace qvharness;

namespace {

const int STARTD_PORT = 9611;

std::vector<Job*>* scanned = nullptr;
int keepScanned(Job* job) {
    scanned->push_back(job);
    return 0;
}

// The daemon's job store in a scratch folder for one test, the filed job
// stored in it.
struct ScratchStore {
    explicit ScratchStore(Job* job) {
        wm().jobQueue = new JobQueue(dir.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        EXPECT_EQ(0, wm().jobQueue->store(job));
    }
    ~ScratchStore() {
        delete wm().jobQueue;
        wm().jobQueue = nullptr;
        for (Job* j : jobs) j->rel_ref("test");
    }
    // The stored state of the job's first step, read back.
    Step::state_code storedState() {
        scanned = &jobs;
        wm().jobQueue->scan(keepScanned);
        scanned = nullptr;
        if (jobs.empty()) return (Step::state_code)-1;
        JobStepList::cursor_t cursor = nullptr;
        return jobs.back()->steps()->next(cursor)->state();
    }
    ScratchDir dir;
    std::vector<Job*> jobs;
};

// The step on hostB (the master, filed with it) and hostC, each machine's
// status given.
void placeOn(FiledStep& filed, Status::state_code master, Status::state_code other, int mode) {
    WmStep* step = filed.ss->step;
    filed.ss->Lock("test");
    MachineStatusSet& machines = step->machineStatus();
    MachineStatusSet::cursor_t cursor = nullptr;
    machines.next(cursor);
    machines.attribute(cursor)->state(master);
    QvMachine* c = dynamic_cast<QvMachine*>(Machine::get_machine("hostC"));
    cursor = nullptr;
    machines.insert_last(*c, cursor);
    machines.attribute(*c, cursor)->state(other);
    step->parallel_mode = mode;
    filed.ss->createMachineList();
    filed.ss->UnLock("test");
}

struct EnqueueCase {
    const char* name;
    Status::state_code master;
    Status::state_code other;
    int mode;
    Step::state_code step_state;  // before
    Step::state_code after;       // the step's state, in the daemon and the store
    int exec_orders;              // 64 received by hostB's start daemon
};

void PrintTo(const EnqueueCase& c, std::ostream* os) { *os << c.name; }

class TryToEnqueueTest : public ::testing::TestWithParam<EnqueueCase> {};

TEST_P(TryToEnqueueTest, AllMachinesReadyStartTheStepAndReleaseAParallelMaster) {
    const EnqueueCase& c = GetParam();
    static int number = 600;
    FakePeer startd(block(), "hostB");
    startd.answer(InitiateExecCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(startd.listen(STARTD_PORT));
    FiledStep filed(++number, c.step_state, OWN, "hostB");
    ASSERT_NE(nullptr, filed.ss);
    placeOn(filed, c.master, c.other, c.mode);
    ScratchStore store(filed.job);
    filed.ss->Lock("test");
    wm().tryToEnqueue(filed.ss);
    filed.ss->UnLock("test");
    EXPECT_EQ(c.after, filed.ss->step->state());
    if (c.exec_orders > 0) {
        Received r;
        ASSERT_TRUE(firstOf(startd, InitiateExecCmd, r));
        WordReader words(r.body);
        std::string id;
        ASSERT_TRUE(words.str(id));
        EXPECT_EQ(filed.id, id);
    }
    EXPECT_TRUE(waitUntil([&] { return filed.ss->activeTransActionCount() == 0; }, 10000));
    EXPECT_EQ(c.exec_orders, countOf(startd, InitiateExecCmd));
    EXPECT_EQ(c.after, store.storedState());
}

INSTANTIATE_TEST_SUITE_P(
    States, TryToEnqueueTest,
    ::testing::Values(
        EnqueueCase{"OneMachineStillPending", Status::STATE_READY, Status::STATE_PENDING, Step::PARALLEL,
                    Step::STATE_PENDING, Step::STATE_PENDING, 0},
        EnqueueCase{"SerialStepAllReady", Status::STATE_READY, Status::STATE_READY, Step::SERIAL,
                    Step::STATE_PENDING, Step::STATE_STARTING, 0},
        EnqueueCase{"ParallelStepAllReady", Status::STATE_READY, Status::STATE_READY, Step::PARALLEL,
                    Step::STATE_PENDING, Step::STATE_STARTING, 1},
        EnqueueCase{"PvmStepAllReady", Status::STATE_READY, Status::STATE_READY, Step::PVM, Step::STATE_PENDING,
                    Step::STATE_STARTING, 1},
        EnqueueCase{"PreemptPendingStaysSo", Status::STATE_READY, Status::STATE_READY, Step::SERIAL,
                    Step::STATE_PREEMPT_PENDING, Step::STATE_PREEMPT_PENDING, 0}),
    [](const ::testing::TestParamInfo<EnqueueCase>& info) { return std::string(info.param.name); });

// A start daemon that cannot release the master has the step vacated,
// under the step lock.
TEST(InitiateExecTest, ANegativeAnswerVacatesTheStepUnderItsLock) {
    FakePeer startd(block(), "hostB");
    startd.answer(InitiateExecCmd, FakePeer::Reply::ack(-1));
    ASSERT_TRUE(startd.listen(STARTD_PORT));
    FiledStep filed(700, Step::STATE_PENDING, OWN, "hostB");
    ASSERT_NE(nullptr, filed.ss);
    placeOn(filed, Status::STATE_READY, Status::STATE_READY, Step::PARALLEL);
    CapturedDefault captured(D_ALWAYS | D_LOCK);
    filed.ss->Lock("test");
    wm().tryToEnqueue(filed.ss);
    filed.ss->UnLock("test");
    const char* vacating = "Startd unable to process exec start on hostB. Vacating job step.";
    // The order leaves the step once its answer was acted on.
    ASSERT_TRUE(waitUntil([&] { return filed.ss->activeTransActionCount() == 0; }, 10000));
    EXPECT_EQ(1, captured.log().count(vacating));
    // The lock was taken for the vacate and given back after it.
    std::vector<std::string> lines = captured.log().taken();
    int at = -1, locked = -1, released = -1;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        if (at < 0 && l.find(vacating) != std::string::npos) at = (int)i;
        if (at >= 0 && locked < 0 && l.find("InitiateExec::do_command: Got Step write lock") != std::string::npos)
            locked = (int)i;
        if (locked >= 0 && released < 0 && l.find("InitiateExec::do_command-") != std::string::npos &&
            l.find("Releasing lock on Step") != std::string::npos)
            released = (int)i;
    }
    ASSERT_GE(at, 0);
    EXPECT_GT(locked, at);
    EXPECT_GT(released, locked);
    filed.ss->Lock("test");
    EXPECT_EQ(Step::STATE_VACATE_PENDING, filed.ss->step->state());
    filed.ss->UnLock("test");
}

}  // namespace
