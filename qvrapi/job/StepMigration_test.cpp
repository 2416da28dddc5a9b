/*
 * Checks how a step's own machine set and its migration set work together, and how migration
 * events are dispatched. The fixture fills the step's set first and derives the migration set from
 * a node afterwards, because the refresh looks up existing Status objects in the step's set. The
 * tests then compare Status pointers, not just states, to prove that both sets hold the same
 * object. The last test needs no machines: it records which handler processData() calls for each
 * event value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwork/Machine.h"
#include "job/MigrateUpdateData.h"
#include "job/Step.h"

namespace {

// Looks the machine up by name each time; the tests rely on the same name giving the same object.
QvMachine* filedMachine(const char* name) {
    QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(name));
    EXPECT_NE(nullptr, m) << name;
    return m;
}

// Names in set order, so that a comparison checks the position of a machine as well as its
// presence.
std::vector<std::string> machineNames(MachineStatusSet& set) {
    std::vector<std::string> names;
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c)) names.push_back(m->getName().c_str());
    return names;
}

Status* statusOf(MachineStatusSet& set, const char* name) {
    MachineStatusSet::cursor_t c = nullptr;
    return set.attribute(*filedMachine(name), c);
}

// A running step on machines a, b and c, migrating b to d: its migration
// node names b and d.
class StepMigrationTest : public testing::Test {
protected:
    void SetUp() override {
        step = Step::allocate();
        step->get_ref("test");
        for (const char* name : {"mig-a", "mig-b", "mig-c"}) {
            MachineStatusSet::cursor_t c = nullptr;
            step->machineStatus().insert_last(*filedMachine(name), c);
            // insert_last() leaves the cursor at the new entry, which gives access to the Status
            // made for it.
            step->machineStatus().attribute(c)->state(Status::STATE_RUNNING);
        }
        Node* node = Node::allocate();
        for (const char* name : {"mig-b", "mig-d"}) {
            MachineUsageSet::cursor_t c = nullptr;
            // mig-b is shared with the step while mig-d is new to it, so both branches of the
            // refresh are taken.
            node->machineUsages().insert_last(*filedMachine(name), c);
        }
        ContextList<Node>::cursor_t nc = nullptr;
        step->migrationNodes().insert_last(node, nc);
        // Must follow the loops above: mig-b can share its Status only if the step's set already
        // holds it.
        step->refreshMigrationMachineList();
    }
    void TearDown() override { step->rel_ref("test"); }

    Step* step = nullptr;
};

// A state written through the one set is read through the other.
TEST_F(StepMigrationTest, MigrationSetSharesTheStepMachinesStatus) {
    EXPECT_EQ((std::vector<std::string>{"mig-b", "mig-d"}), machineNames(step->migrationMachineStatus()));
    Status* moving = statusOf(step->migrationMachineStatus(), "mig-b");
    ASSERT_NE(nullptr, moving);
    // Pointer equality: a copy with the same state would fail here.
    EXPECT_EQ(statusOf(step->machineStatus(), "mig-b"), moving);
    moving->state(Status::STATE_MIGRATE_RUNNING);
    EXPECT_EQ(Status::STATE_MIGRATE_RUNNING, statusOf(step->machineStatus(), "mig-b")->state());

    // A refresh after the nodes changed keeps the step's Status objects.
    step->refreshMigrationMachineList();
    // The refresh clears the migration set, yet the object survives because the step's set still
    // holds it.
    EXPECT_EQ(moving, statusOf(step->migrationMachineStatus(), "mig-b"));
    step->migrationNodes().clearList();
    step->refreshMigrationMachineList();
    EXPECT_EQ(0, step->migrationMachineStatus().size());
    // Emptying the migration set takes neither the machine nor its state from the step.
    EXPECT_EQ(Status::STATE_MIGRATE_RUNNING, statusOf(step->machineStatus(), "mig-b")->state());
}

TEST_F(StepMigrationTest, ReplaceKeepsThePlaceAndTakesTheNewMachinesStatus) {
    Status* incoming = statusOf(step->migrationMachineStatus(), "mig-d");
    ASSERT_NE(nullptr, incoming);
    // A state different from that of the running machines marks the Status that has to move along
    // with mig-d.
    incoming->state(Status::STATE_MIGRATE_PAUSED);
    struct Case {
        const char* from;
        const char* to;
        bool changed;
        std::vector<std::string> after;
    } cases[] = {
        {"mig-x", "mig-d", false, {"mig-a", "mig-b", "mig-c"}},  // from not a machine of the step
        {"mig-b", "mig-c", false, {"mig-a", "mig-b", "mig-c"}},  // to a machine of the step already
        {"mig-b", "mig-y", false, {"mig-a", "mig-b", "mig-c"}},  // to outside the migration
        {"mig-b", "mig-d", true, {"mig-a", "mig-d", "mig-c"}},
        {"mig-b", "mig-d", false, {"mig-a", "mig-d", "mig-c"}},  // done once already
    };
    // The cases share one step and run in order: the first three must leave it alone, the fourth
    // swaps, and the fifth is refused because mig-d is by then a machine of the step.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.from << " -> " << k.to);
        EXPECT_EQ(k.changed, step->replaceMigrationMachine(k.from, k.to));
        EXPECT_EQ(k.after, machineNames(step->machineStatus()));
    }
    // The very object from the migration set has moved over, not a new Status for mig-d.
    EXPECT_EQ(incoming, statusOf(step->machineStatus(), "mig-d"));
    EXPECT_EQ(Status::STATE_RUNNING, statusOf(step->machineStatus(), "mig-a")->state());
    EXPECT_EQ(Status::STATE_RUNNING, statusOf(step->machineStatus(), "mig-c")->state());
    // The rebuilt set still begins with the machine that was first before the swap.
    EXPECT_EQ(step->getFirstMachine(), filedMachine("mig-a"));
}

// Each event reaches its own slot; an unknown one reaches none.
TEST(MigrateUpdateDataTest, ProcessDataCallsTheSlotOfTheEvent) {
    struct Recorder : MigrateUpdateData {
        std::string called;
        int processMigrateEnd(Step*) override { return record("end"); }
        int processMigrateMessage(Step*) override { return record("message"); }
        int processMigrateReady(Step*) override { return record("ready"); }
        int processMigratePaused(Step*) override { return record("paused"); }
        // Returns 7, a value unlike the 0 expected for unknown events, so the test also sees that
        // processData() passes the handler's result on.
        int record(const char* name) {
            called = name;
            return 7;
        }
    };
    struct Case {
        int event;
        const char* slot;
        int result;
    } cases[] = {
        {MigrateUpdateData::MIGRATE_READY, "ready", 7},   {MigrateUpdateData::MIGRATE_PAUSED, "paused", 7},
        {MigrateUpdateData::MIGRATE_MESSAGE, "message", 7}, {MigrateUpdateData::MIGRATE_END, "end", 7},
        {4, "", 0},                                         {-1, "", 0},
    };
    Step* step = Step::allocate();
    step->get_ref("test");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.event);
        // A new recorder for each case keeps `called` empty until a handler runs, which is how 4
        // and -1 show that none did.
        Recorder update;
        update.event_value = k.event;
        EXPECT_EQ(k.result, update.processData(step));
        EXPECT_EQ(k.slot, update.called);
    }
    step->rel_ref("test");
}

}  // namespace
