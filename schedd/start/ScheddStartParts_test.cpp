// The hierarchical job commands, in one process on the program's daemon
// object, which is never started: which machines a job command goes to,
// what the step's machine statuses become, and how a failure is settled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScheddJobCmd.h"
#include "ScheddMasterPort.h"
#include "ScheddTestJobs.h"
#include "fwork/AllCommands.h"
#include "support/CapturePrinter.h"
#include "support/WaitUntil.h"

namespace {

// The daemon object of the program (ScheddRecords_test.cpp makes it).
WmDaemon& wm() { return *WmDaemon::theWmDaemon; }

std::vector<std::string> names(Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

// A filed step on `machines`, each machine's status in `states`; the
// record is released and the job unfiled by the destructor.
struct FiledStep {
    FiledStep(const std::string& host, const std::vector<std::string>& machines,
              const std::vector<Status::state_code>& states, int flags = 0) {
        job = makeJob(host, 1, 1, Step::STATE_RUNNING, machines);
        WmStep* step = static_cast<WmStep*>(job->steps()->first());
        step->flags(flags);
        for (size_t i = 0; i < machines.size(); i++) status(step, machines[i])->state(states[i]);
        EXPECT_EQ(0, wm().insertJob(job, 0));
        ss = wm().findStep(step->id(), "test");
    }
    ~FiledStep() {
        if (ss != nullptr) ss->rel_stepRef("test");
        unfileJob(wm(), job);
        job->rel_ref("test");
    }
    static Status* status(WmStep* step, const std::string& machine) {
        MachineStatusSet::cursor_t c = nullptr;
        return step->machineStatus().attribute(*machineNamed(machine), c);
    }
    Status* status(const std::string& machine) { return status(ss->step, machine); }
    WmJob* job;
    ScheddStep* ss = nullptr;
};

struct SortCase {
    int command;
    Status::state_code state;
    int step_flags;
    int result;
    const char* list;                // "dest", "not sent" or "none"
    Status::state_code state_after;  // the machine's status afterwards
};

class DestinationNodesTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(DestinationNodesTest, TheCommandAndTheMachineStatusSortTheMachine) {
    const SortCase& c = GetParam();
    static int host = 0;
    std::string name = "sort-" + std::to_string(++host);
    FiledStep filed(name, {name + "-m"}, {c.state}, c.step_flags);
    ASSERT_NE(nullptr, filed.ss);
    Vector<string> dest, not_sent;
    filed.ss->Lock("test");
    int result = wm().getDestinationNodes(c.command, filed.ss, machineNamed(name + "-m"),
                                          filed.status(name + "-m"), dest, not_sent);
    filed.ss->UnLock("test");
    EXPECT_EQ(c.result, result);
    std::vector<std::string> one = {name + "-m"}, none;
    std::string list = c.list;
    EXPECT_EQ(list == "dest" ? one : none, names(dest));
    EXPECT_EQ(list == "not sent" ? one : none, names(not_sent));
    EXPECT_EQ(c.state_after, filed.status(name + "-m")->state());
}

const int NO_ALLOCATE = Step::FLAG_NO_ALLOCATE;
INSTANTIATE_TEST_SUITE_P(
    Table, DestinationNodesTest,
    ::testing::Values(
        SortCase{KillJobCmd, Status::STATE_IDLE, 0, 1, "not sent", Status::STATE_REMOVED},
        SortCase{KillJobCmd, Status::STATE_MACHINE_DOWN, 0, 1, "not sent", Status::STATE_REMOVED},
        SortCase{KillJobCmd, Status::STATE_COMPLETED, 0, 1, "not sent", Status::STATE_COMPLETED},
        SortCase{KillJobCmd, Status::STATE_PENDING, NO_ALLOCATE, 1, "none", Status::STATE_PENDING},
        SortCase{KillJobCmd, Status::STATE_RUNNING, 0, 0, "dest", Status::STATE_REMOVE_PENDING},
        SortCase{KillJobCmd, Status::STATE_VACATED, 0, 0, "none", Status::STATE_VACATED},
        SortCase{VerifyJobCmd, Status::STATE_REMOVED, 0, 1, "not sent", Status::STATE_REMOVED},
        SortCase{VerifyJobCmd, Status::STATE_RUNNING, 0, 1, "dest", Status::STATE_RUNNING},
        SortCase{VacateJobCmd, Status::STATE_IDLE, 0, 1, "not sent", Status::STATE_IDLE},
        SortCase{VacateJobCmd, Status::STATE_COMPLETED, 0, 1, "not sent", Status::STATE_IDLE},
        SortCase{VacateJobCmd, Status::STATE_MACHINE_DOWN, 0, 1, "not sent", Status::STATE_IDLE},
        SortCase{VacateJobCmd, Status::STATE_PREEMPTED, 0, 0, "dest", Status::STATE_VACATE_PENDING},
        SortCase{VacateJobCmd, Status::STATE_REJECTED, 0, 0, "not sent", Status::STATE_REJECTED},
        SortCase{VacateJobCmd, Status::STATE_REMOVE_PENDING, 0, 0, "none", Status::STATE_REMOVE_PENDING},
        SortCase{CompleteJobCmd, Status::STATE_REMOVED, 0, 1, "none", Status::STATE_COMPLETED},
        SortCase{CompleteJobCmd, Status::STATE_COMPLETED, 0, 1, "none", Status::STATE_COMPLETED},
        SortCase{CompleteJobCmd, Status::STATE_RUNNING, 0, 0, "dest", Status::STATE_RUNNING},
        SortCase{SignalJobCmd, Status::STATE_IDLE, 0, 1, "dest", Status::STATE_IDLE},
        SortCase{BarrierCmd, Status::STATE_RUNNING, 0, 1, "none", Status::STATE_RUNNING}));

// What sendCommands adds up for a vacate: one machine to send to, two
// not sent, and 0 since an order goes out.
TEST(DestinationNodesTest, AVacateOfRunningIdleAndVacatedMachinesGoesToTheRunningOneOnly) {
    FiledStep filed("sort-mixed", {"mixed-run", "mixed-idle", "mixed-vacated"},
                    {Status::STATE_RUNNING, Status::STATE_IDLE, Status::STATE_VACATED});
    ASSERT_NE(nullptr, filed.ss);
    Vector<string> dest, not_sent;
    int result = 1;
    filed.ss->Lock("test");
    for (const char* m : {"mixed-run", "mixed-idle", "mixed-vacated"})
        result &= wm().getDestinationNodes(VacateJobCmd, filed.ss, machineNamed(m), filed.status(m), dest,
                                           not_sent);
    filed.ss->UnLock("test");
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<std::string>{"mixed-run"}), names(dest));
    EXPECT_EQ((std::vector<std::string>{"mixed-idle", "mixed-vacated"}), names(not_sent));
    EXPECT_EQ(Status::STATE_VACATE_PENDING, filed.status("mixed-run")->state());
}

// A machine whose earlier verify is still queued is left out; the marks
// that say so are not set by anything in the daemon yet.
TEST(DestinationNodesTest, ASecondVerifyIsNotQueuedToAMachineWithOneOutstanding) {
    FiledStep filed("sort-verify", {"verify-a", "verify-b"}, {Status::STATE_RUNNING, Status::STATE_RUNNING});
    ASSERT_NE(nullptr, filed.ss);
    ASSERT_EQ(2, filed.ss->machineCount());
    int marked = WmDaemon::machineIndex(filed.ss, machineNamed("verify-a"));
    ASSERT_GE(marked, 0);
    filed.ss->mach_flags[marked] = 16;
    Vector<string> dest, not_sent;
    CapturedDefault captured(D_ALWAYS);
    for (const char* m : {"verify-a", "verify-b"})
        EXPECT_EQ(1, wm().getDestinationNodes(VerifyJobCmd, filed.ss, machineNamed(m), filed.status(m), dest,
                                              not_sent));
    EXPECT_EQ((std::vector<std::string>{"verify-b"}), names(dest));
    EXPECT_TRUE(names(not_sent).empty());
    EXPECT_EQ(1, captured.log().count("previous verify request still queued to verify-a. Not queuing new one."));
}

// With detailed accounting (the step's own flags, its machines being of
// version 220 and above) a machine that went down gets a vacate event in
// its dispatch usage before it is requeued.
TEST(DestinationNodesTest, ADownMachineGetsAVacateEventOnlyWithDetailedAccounting) {
    for (int detail : {0, 1}) {
        SCOPED_TRACE(detail);
        std::string host = "sort-down-" + std::to_string(detail);
        machineNamed(host + "-m")->setVersion(230);
        FiledStep filed(host, {host + "-m"}, {Status::STATE_MACHINE_DOWN});
        ASSERT_NE(nullptr, filed.ss);
        filed.ss->step->updateOldestQVVersion();
        ASSERT_EQ(230, filed.ss->step->oldestQVVersion());
        filed.ss->step->acctEnum(detail ? Step::ACCTING_DETAIL : 0);
        Status* status = filed.status(host + "-m");
        DispatchUsage* dispatch = DispatchUsage::allocate();
        status->dispatchUsage(dispatch);
        Vector<string> dest, not_sent;
        filed.ss->Lock("test");
        EXPECT_EQ(1, wm().getDestinationNodes(VacateJobCmd, filed.ss, machineNamed(host + "-m"), status, dest,
                                              not_sent));
        filed.ss->UnLock("test");
        ASSERT_EQ((size_t)detail, dispatch->eventUsages().size());
        if (detail) { EXPECT_STREQ("vacate", dispatch->eventUsages()[0]->name().c_str()); }
        EXPECT_EQ(Status::STATE_IDLE, status->state());
    }
}

// A failed job command is settled per machine by its command; a vacate or
// verify meant for another dispatch of the step changes nothing.
struct FailureCase {
    const char* name;
    int command;
    time_t sent_for;  // the step's dispatch is 2222
    int error;
    Status::state_code after;  // the machine's part, from Vacate Pending
    const char* line;          // logged once
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JobCommandFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(JobCommandFailureTest, EachFailedMachineIsSettledByTheCommand) {
    const FailureCase& c = GetParam();
    static int n = 0;
    std::string host = "cmd-failure-" + std::to_string(++n);
    FiledStep filed(host, {host + "-m"}, {Status::STATE_VACATE_PENDING});
    ASSERT_NE(nullptr, filed.ss);
    filed.ss->step->dispatchTime(2222);
    ScheddJobCmd* cmd = ScheddJobCmd::allocScheddJobCmd();
    cmd->get_ref("test");
    cmd->step_id = filed.ss->ssid;
    cmd->command = c.command;
    cmd->dispatch_time = c.sent_for;
    cmd->addErrorMachine(string((host + "-m").c_str()), c.error);
    CapturedDefault captured(D_ALWAYS | D_JOB);
    cmd->reportFailure();
    cmd->rel_ref("test");
    EXPECT_EQ(1, captured.log().count(c.line)) << captured.log().all();
    // A report made up for the machine comes on a thread of its own,
    // which holds the step lock while it works.
    auto settled = [&] {
        filed.ss->Lock("test");
        Status::state_code s = filed.status(host + "-m")->state();
        filed.ss->UnLock("test");
        return s == c.after;
    };
    EXPECT_TRUE(qvharness::waitUntil(settled, 10000)) << Status::stateName(filed.status(host + "-m")->state());
}

const int COMM = HierarchicalData::HIC_COMM_ERROR;
const int NOT_FOUND = HierarchicalData::HIC_STEP_NOT_FOUND;
const int TIMEOUT = HierarchicalData::HIC_DELIVERY_TIMEOUT;
const Status::state_code VACATING = Status::STATE_VACATE_PENDING;
INSTANTIATE_TEST_SUITE_P(
    Commands, JobCommandFailureTest,
    ::testing::Values(
        FailureCase{"VacateOfAnotherDispatch", VacateJobCmd, 1111, COMM, VACATING,
                    "does not match the step dispatch time"},
        // The forced Vacated state goes through the state machine: the
        // running step's machine is taken back to Idle and the step
        // vacated; one that may not restart is then removed there.
        FailureCase{"VacateLost", VacateJobCmd, 2222, COMM, Status::STATE_REMOVED,
                    "COMPLETE_NONRESTARTABLE_JOB: Step"},
        FailureCase{"VacateTimedOut", VacateJobCmd, 2222, TIMEOUT, VACATING, "H_FAILURE: Vacate (dispatched at"},
        FailureCase{"CompleteLost", CompleteJobCmd, 0, NOT_FOUND, Status::STATE_COMPLETED,
                    "H_FAILURE: Complete failed for step"},
        FailureCase{"RemoveLost", KillJobCmd, 0, COMM, Status::STATE_REMOVED,
                    "forceRemove: Thread TI-"},
        // The step is forced idle there; it may not restart, so it is
        // then removed there.
        FailureCase{"VerifyNotFound", VerifyJobCmd, 2222, NOT_FOUND, Status::STATE_REMOVED,
                    "forceIdle: Thread TI-"},
        FailureCase{"VerifyOfAnotherDispatch", VerifyJobCmd, 1111, NOT_FOUND, VACATING,
                    "does not match the step dispatch time"},
        FailureCase{"SignalIsOnlyLogged", SignalJobCmd, 0, COMM, VACATING, "H_FAILURE: SignalJobCmd for for step"},
        FailureCase{"UnknownCommand", BarrierCmd, 0, COMM, VACATING,
                    "H_FAILURE: received unknown command code for step"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A failed master port rejects the step on the first failed machine that
// the daemon knows and that the port was sent to.
TEST(MasterPortFailureTest, TheFirstKnownMachineItWasSentToRejectsTheStep) {
    FiledStep filed("port-failure", {"port-a", "port-b"}, {Status::STATE_READY, Status::STATE_READY});
    ASSERT_NE(nullptr, filed.ss);
    ScheddMasterPort* port = ScheddMasterPort::allocScheddMasterPort();
    port->get_ref("test");
    port->step_id = filed.ss->ssid;
    port->addErrorMachine(string("port-nobody-knows"), HierarchicalData::HIC_COMM_ERROR);
    port->addErrorMachine(string("port-a"), HierarchicalData::HIC_NOT_SEND);
    port->addErrorMachine(string("port-b"), HierarchicalData::HIC_COMM_ERROR);
    CapturedDefault captured(D_ALWAYS | D_JOB);
    port->reportFailure();
    port->rel_ref("test");
    EXPECT_EQ(1, captured.log().count("The Machine object for machine(port-nobody-knows) is NOT found."));
    EXPECT_EQ(1, captured.log().count("The Step (port-failure.1.0) is being rejected due to error(HIC_COMM_ERROR) on "
                                      "node (port-b)."));
    EXPECT_EQ(0, captured.log().count("on node (port-a)"));
    EXPECT_EQ(1, captured.log().count("forceReject: Thread TI-"));
}

}  // namespace
