// The central manager's orders on steps from qv_fake_managers, which plays
// the central manager and the resource manager beside a running
// Quivr_schedd: each order's acknowledgement, the removed report of an
// unknown step and the eligibility report to the resource manager.
#include "FakeManagers.h"
#include "ObjectWords.h"
#include "ScheddDaemonTest.h"

namespace qvharness {
namespace {

class ScheddManagerOrderTest : public ScheddDaemonTest {
protected:
    ScheddManagerOrderTest() : fakes(QV_FAKE_MANAGERS, block, "hostB", tree.root()) {
        managers = false;
    }

    std::vector<FakeManagersEntry> entriesOf(const std::string& kind, int code) {
        std::vector<FakeManagersEntry> found;
        for (const FakeManagersEntry& e : fakes.entries())
            if (e.kind == kind && e.code == code) found.push_back(e);
        return found;
    }

    FakeManagers fakes;
};

TEST_F(ScheddManagerOrderTest, TheOrdersAreAnsweredAndReportedAsThePeersExpect) {
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    std::string why;
    ASSERT_TRUE(fakes.start({"--send-all-jobs", std::to_string(SCHEDD_PORT), "--reply",
                             "negotiator:8=int:1", "--order", "4:hostA.99.0:16", "--order",
                             "5:hostA.1.0:7", "--order", "235:hostA.1.0:4321"},
                            &why))
        << why;
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(fakes.waitForEntry("resmgr", JobEligibleCmd, 20000)) << log.text();
    ASSERT_TRUE(fakes.waitForEntry("order", JobEligibleCmd, 20000)) << log.text();
    ASSERT_TRUE(fakes.waitForEntry("negotiator", JobRemovedCmd, 20000)) << log.text();

    // Flags and priority are acknowledged 1; eligibility never.
    std::vector<FakeManagersEntry> flags = entriesOf("order", JobFlagsCmd);
    ASSERT_EQ(1u, flags.size());
    ASSERT_FALSE(flags[0].words.empty());
    EXPECT_EQ(1u, flags[0].words[0]);
    std::vector<FakeManagersEntry> priority = entriesOf("order", JobPrioCmd);
    ASSERT_EQ(1u, priority.size());
    ASSERT_FALSE(priority[0].words.empty());
    EXPECT_EQ(1u, priority[0].words[0]);

    // The unknown step of the flags order is reported removed, dispatched
    // at 0; the known one of the priority order is not.
    std::vector<FakeManagersEntry> removed = entriesOf("negotiator", JobRemovedCmd);
    ASSERT_EQ(1u, removed.size());
    WordReader words(removed[0].words);
    std::string step;
    int dispatched = -1;
    ASSERT_TRUE(words.str(step));
    ASSERT_TRUE(words.i32(dispatched));
    EXPECT_EQ("hostA.99.0", step);
    EXPECT_EQ(0, dispatched);

    std::vector<FakeManagersEntry> eligible = entriesOf("resmgr", JobEligibleCmd);
    ASSERT_EQ(1u, eligible.size());
    EXPECT_TRUE(carriesText(eligible[0].words, "hostA.1.0"));
    EXPECT_EQ(4321u, eligible[0].words.back());
}

}  // namespace
}  // namespace qvharness
