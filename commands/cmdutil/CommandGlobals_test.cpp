// The ends no command goes on from: each prints its message and exits 1,
// whatever exit code the command had set.
#include <gtest/gtest.h>

#include "CommandGlobals.h"

namespace {

TEST(CommandGlobalsTest, FailuresEndTheCommandWithOne) {
    static char name[] = "qvtest";
    MyName = name;
    set_rc(0);
    EXPECT_EXIT(OutOfMemory(), ::testing::ExitedWithCode(1),
                "qvtest: 2512-010 Unable to allocate memory.");
    set_rc(5);
    EXPECT_EQ(get_rc(), 5);
    EXPECT_EXIT(InternalErrors(), ::testing::ExitedWithCode(1),
                "qvtest: 2512-176 Internal errors detected. Exiting.");
}

}  // namespace
