// The master's count of task exits, in this process: which exits are
// counted, which remove the step with which message, and the completion
// once the last one is in.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpich/MpichMgr.h"

namespace {

// The removals recorded instead of sent to a job-queue daemon.
class CountingMpichMgr : public MpichMgr {
public:
    // The component name is the prefix of the removal messages expected below.
    CountingMpichMgr() : MpichMgr(nullptr) { comp_name = "Quivr_starter"; }
    void removeStep(string message) override { removals.push_back(message.c_str()); }
    std::vector<std::string> removals;
};

// Builds a wait status for a normal exit: the code sits in the second byte and the low byte is
// zero, so exited(3) is 0x300. The table's other rows put a signal number in the low seven bits,
// with 128 added for a core dump.
unsigned exited(int code) { return (unsigned)code << 8; }

TEST(MpichTaskStatusTest, ExitsAreCountedOrRemoveTheStepByTheirSignal) {
    struct Case {
        const char* what;
        unsigned status;
        int limit;
        bool counted;
        const char* message;  // of the removal
    } cases[] = {
        {"exit 0", exited(0), 0, true, nullptr},
        {"exit 3", exited(3), 0, true, nullptr},
        {"SIGXCPU without the limit flag", SIGXCPU, 0, true, nullptr},
        {"SIGXCPU with the limit flag", SIGXCPU, 1, false,
         "Quivr_starter: The Task, 5, on node (hostC) is terminated due to Limits exceeded.\n"},
        {"SIGXFSZ, even with the flag", SIGXFSZ, 1, true, nullptr},
        {"a core dump", SIGSEGV | 128, 0, false, "Quivr_starter: The Task, 5,  on node (hostC) core dumped.\n"},
        {"SIGKILL", SIGKILL, 0, false,
         "Quivr_starter: The Task, 5,  on node (hostC) is terminated with a signal 9.\n"},
    };
    for (const Case& c : cases) {
        CountingMpichMgr mgr;
        // With a total of 2, one exit cannot complete the step, so the count can still be read as
        // 1 before completion would set it back to 0.
        mgr._totalTaskCount = 2;
        mgr.processTaskStatus(5, c.status, "hostC", c.limit);
        EXPECT_EQ(c.counted ? 1 : 0, mgr._completedTaskCount) << c.what;
        ASSERT_EQ(c.counted ? 0u : 1u, mgr.removals.size()) << c.what;
        if (!c.counted) {
            EXPECT_EQ(c.message, mgr.removals[0]) << c.what;
        }
        EXPECT_FALSE(mgr.step_completed) << c.what;
    }
}

TEST(MpichTaskStatusTest, TheLastExitCompletesTheStepAndStartsTheCountAnew) {
    CountingMpichMgr mgr;
    // Four statuses arrive for a total of three. The SIGKILL leaves the count at 1, the next exit
    // makes it 2, and the SIGXFSZ brings it to 3 and completes the step.
    mgr._totalTaskCount = 3;
    mgr.processTaskStatus(0, exited(0), "hostB", 0);
    mgr.processTaskStatus(1, SIGKILL, "hostC", 0);  // not counted
    mgr.processTaskStatus(2, exited(1), "hostC", 0);
    EXPECT_FALSE(mgr.step_completed);
    mgr.processTaskStatus(3, SIGXFSZ, "hostC", 0);
    EXPECT_TRUE(mgr.step_completed);
    EXPECT_EQ(0, mgr._completedTaskCount);
    EXPECT_FALSE(mgr.task_stdio_to_files);
}

}  // namespace
