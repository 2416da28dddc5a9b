// A step in migration: a migrated machine put in its place in the step
// record (the machine set, machine_list and completion_record, the two
// machine locks taken in one order whichever way the machines move), and
// which verified sender may send which migrate update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScheddMigrateUpdateData.h"
#include "ScheddStep.h"
#include "ScheddTestJobs.h"
#include "support/CapturePrinter.h"

namespace {

// The machines the trace shows locked for write, in the order requested.
std::vector<std::string> lockRequests(const std::string& log) {
    std::vector<std::string> names;
    const std::string mark = "Requesting lock for machine ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t start = at + mark.size();
        names.push_back(log.substr(start, log.find(".\n", start) - start));
    }
    return names;
}

Status::state_code statusOfStep(WmStep* step, const char* name) {
    MachineStatusSet::cursor_t at = nullptr;
    return step->machineStatus().attribute(*machineNamed(name), at)->state();
}

// A step on mig-a and mig-b (at ready, 22) moving to mig-c; its migration
// node holds the moving and the new machine.
WmJob* migratingJob(const char* host, const std::vector<std::string>& machines, const std::string& newcomer) {
    WmJob* job = makeJob(host, 1, 1, Step::STATE_MIGRATE_RUNNING, machines, Status::STATE_MIGRATE_RUNNING);
    WmStep* step = static_cast<WmStep*>(job->steps()->first());
    Node* node = Node::allocate();
    for (const std::string& name : {machines.back(), newcomer}) {
        MachineUsageSet::cursor_t c = nullptr;
        node->machineUsages().insert_last(*machineNamed(name), c);
    }
    ContextList<Node>::cursor_t nc = nullptr;
    step->migrationNodes().insert_last(node, nc);
    step->refreshMigrationMachineList();
    return job;
}

TEST(ScheddMigrationMachinesTest, ReplaceSwapsEveryListAtTheMachinesIndex) {
    WmJob* job = migratingJob("migswap", {"migswap-a", "migswap-b"}, "migswap-c");
    WmStep* step = static_cast<WmStep*>(job->steps()->first());
    ScheddStep* ss = new ScheddStep(step, nullptr);
    ss->get_stepRef("test");
    ASSERT_EQ(2, ss->machineCount());

    ss->replaceMigrationMachine("migswap-b", "migswap-unknown");  // unknown: nothing changes
    EXPECT_EQ(machineNamed("migswap-b"), ss->machine_list[1]);

    ss->replaceMigrationMachine("migswap-b", "migswap-c");
    EXPECT_EQ(machineNamed("migswap-a"), ss->machine_list[0]);
    EXPECT_EQ(machineNamed("migswap-c"), ss->machine_list[1]);
    EXPECT_EQ(ss->statusOf(machineNamed("migswap-c")), ss->completion_record[1]);
    ASSERT_NE(nullptr, ss->completion_record[1]);
    EXPECT_EQ(nullptr, ss->statusOf(machineNamed("migswap-b")));
    ss->rel_stepRef("test");
    job->rel_ref("test");
}

// Two steps swapping the same two machines in opposite directions request
// the locks in the same order.
TEST(ScheddMigrationMachinesTest, BothDirectionsLockInNameOrder) {
    struct Case {
        const char* host;
        std::vector<std::string> machines;
        const char* newcomer;
    } cases[] = {
        {"miglock1", {"miglock-p", "miglock-y"}, "miglock-x"},  // y -> x
        {"miglock2", {"miglock-p", "miglock-x"}, "miglock-y"},  // x -> y
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host);
        WmJob* job = migratingJob(k.host, k.machines, k.newcomer);
        ScheddStep* ss = new ScheddStep(static_cast<WmStep*>(job->steps()->first()), nullptr);
        ss->get_stepRef("test");
        CapturedDefault log(D_LOCK);
        ss->replaceMigrationMachine(string(k.machines.back().c_str()), string(k.newcomer));
        EXPECT_EQ((std::vector<std::string>{"miglock-x", "miglock-y"}), lockRequests(log.log().all()));
        EXPECT_EQ(2, log.log().count("Released lock for machine miglock-"));
        EXPECT_EQ(machineNamed(k.newcomer), ss->machine_list[1]);
        ss->rel_stepRef("test");
        job->rel_ref("test");
    }
}

}  // namespace

namespace {

// Who may send which migrate update: the origins that can move or vacate
// the step must match the machine the connection came from.
TEST(ScheddMigrateUpdateSenderTest, OriginsThatMoveTheStepMatchTheVerifiedMachine) {
    WmJob* job = migratingJob("migsend", {"migsend-a", "migsend-b"}, "migsend-c");
    WmStep* step = static_cast<WmStep*>(job->steps()->first());
    step->zorHostname("migsend-a");
    const auto M = MigrateUpdateData::UPDATE_FROM_MASTER;
    const auto S = MigrateUpdateData::UPDATE_FROM_STARTD;
    const auto CM = MigrateUpdateData::UPDATE_FROM_CM;
    const auto SD = MigrateUpdateData::UPDATE_FROM_SCHEDD;
    struct Case {
        MigrateUpdateData::update_origin origin;
        MigrateUpdateData::event_code event;
        const char* sender;  // null: no machine
        bool allowed;
    } cases[] = {
        {M, MigrateUpdateData::MIGRATE_END, "migsend-a", true},
        {M, MigrateUpdateData::MIGRATE_END, "migsend-b", false},       // master origin from another machine
        {M, MigrateUpdateData::MIGRATE_PAUSED, "migsend-a", true},
        {S, MigrateUpdateData::MIGRATE_PAUSED, "migsend-b", false},    // a paused update from a start daemon
        {S, MigrateUpdateData::MIGRATE_READY, "migsend-c", true},
        {S, MigrateUpdateData::MIGRATE_READY, "migsend-b", true},
        {S, MigrateUpdateData::MIGRATE_READY, "migsend-a", false},     // a machine outside the migration set
        {S, MigrateUpdateData::MIGRATE_END, "migsend-z", false},
        {CM, MigrateUpdateData::MIGRATE_END, "migsend-z", true},
        {SD, MigrateUpdateData::MIGRATE_END, "migsend-z", true},
        {CM, MigrateUpdateData::MIGRATE_PAUSED, "migsend-z", false},
        {SD, MigrateUpdateData::MIGRATE_END, nullptr, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.origin << "/" << k.event << " from " << (k.sender ? k.sender : "none"));
        ScheddMigrateUpdateData update;
        update.step_id = step->id();
        update.sendingProcess(k.origin);
        update.event(k.event);
        update.sending_machine = k.sender != nullptr ? machineNamed(k.sender) : nullptr;
        EXPECT_EQ(k.allowed, update.senderMayUpdate(step));
    }
    job->rel_ref("test");
}

}  // namespace

namespace {

// Ready updates: only a machine of the set at pending moves on, only in a
// pending step; one machine ready of two leaves the step pending.
TEST(ScheddMigrateUpdateReadyTest, OnlyAPendingMachineOfThePendingStepGetsReady) {
    WmJob* job = migratingJob("migready", {"migready-a", "migready-b"}, "migready-c");
    WmStep* step = static_cast<WmStep*>(job->steps()->first());
    step->state(Step::STATE_MIGRATE_PENDING);
    MachineStatusSet& set = step->migrationMachineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c)) set.attribute(c)->state(Status::STATE_MIGRATE_PENDING);
    auto stateOf = [&](const char* name) {
        MachineStatusSet::cursor_t at = nullptr;
        return set.attribute(*machineNamed(name), at)->state();
    };
    auto ready = [&](const char* sender) {
        ScheddMigrateUpdateData update;
        update.step_id = step->id();
        update.event(MigrateUpdateData::MIGRATE_READY);
        update.sendingProcess(MigrateUpdateData::UPDATE_FROM_STARTD);
        update.sending_machine = machineNamed(sender);
        return update.processData(step);
    };
    CapturedDefault log(D_ALWAYS);
    EXPECT_EQ(0, ready("migready-a"));  // outside the set
    EXPECT_EQ(1, log.log().count("but machine is not the migration machine list"));
    step->state(Step::STATE_MIGRATE_RUNNING);
    EXPECT_EQ(0, ready("migready-b"));  // the step past pending
    EXPECT_EQ(1, log.log().count("but the step state is MIGRATE_RUNNING"));
    EXPECT_EQ(Status::STATE_MIGRATE_PENDING, stateOf("migready-b"));
    step->state(Step::STATE_MIGRATE_PENDING);

    EXPECT_EQ(0, ready("migready-b"));
    EXPECT_EQ(Status::STATE_MIGRATE_RUNNING, stateOf("migready-b"));
    EXPECT_EQ(Status::STATE_MIGRATE_RUNNING, statusOfStep(step, "migready-b")) << "one Status in both sets";
    EXPECT_EQ(Status::STATE_MIGRATE_PENDING, stateOf("migready-c"));
    EXPECT_EQ(Step::STATE_MIGRATE_PENDING, step->state()) << "not every machine is ready";
    EXPECT_EQ(0, log.log().count("Sending MigrateOrder to Quivr_master"));

    EXPECT_EQ(0, ready("migready-b"));  // a second ready from a machine already ready
    EXPECT_EQ(1, log.log().count("received migration ready status for migready.1.0 from migready-b but the machine state"));
    job->rel_ref("test");
}

}  // namespace

namespace {

// The end reports that go nowhere: no command port, no command machine, a
// destination that is neither the central manager nor the command.
TEST(ScheddMigrateEndTest, AnEndWithNowhereToGoSendsNothing) {
    WmJob* job = makeJob("migend", 1, 1, Step::STATE_RUNNING);
    WmStep* step = static_cast<WmStep*>(job->steps()->first());
    struct Case {
        int port;
        const char* machine;
        QV_RouteDaemon dest;
        const char* line;  // null: nothing logged
    } cases[] = {
        {-1, "migend-api", QV_XactAPI, nullptr},
        {9700, "", QV_XactAPI, "migend.1.0 Unable to send migrate failure transaction to host , machine object not found."},
        {9700, "migend-api", QV_XactStartd, "The specified destination daemon (QV_XactStartd) is not valid"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.port);
        step->_migrate_cmd_port = k.port;
        step->_migrate_cmd_machine = k.machine;
        CapturedDefault log(D_ALWAYS);
        step->sendMigrateEnd(k.dest);
        if (k.line != nullptr) {
            EXPECT_EQ(1, log.log().count(k.line)) << log.log().all();
        } else {
            EXPECT_EQ("", log.log().all());
        }
    }
    job->rel_ref("test");
}

}  // namespace
