// The master's own log switch: enableLogs returns whether the master printed
// before the call, so that a caller can put the earlier state back.
#include <gtest/gtest.h>

#include "MasterFixture.h"

namespace qvharness {
namespace {

TEST_F(MasterFixture, EnableLogsReturnsTheEarlierStateToRestore) {
    Printer* printer = Printer::getDefPrinter();
    ASSERT_NE(nullptr, printer);
    ASSERT_TRUE(printer->printEnabled());
    // Already on: nothing printed, and 1 back.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(1, master().enableLogs(1));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_TRUE(printer->printEnabled());

    int before = master().enableLogs(0);
    EXPECT_EQ(1, before);
    EXPECT_FALSE(printer->printEnabled());
    EXPECT_EQ(0, master().enableLogs(before));
    EXPECT_TRUE(printer->printEnabled());
    printer->rel_ref();
}

}  // namespace
}  // namespace qvharness
