// qvrctl against the real master of a one-machine installation (hostA),
// with stand-in daemons in its slots: a reread, the job-queue daemon's
// drain and the end, each logged by the master as the administrator's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandRun.h"
#include "MasterRunTest.h"

namespace qvharness {
namespace {

class QvrCtlMasterTest : public MasterRunTest {
protected:
    CommandOutcome qvrctl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QV_QVRCTL};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, commandEnvironment(segments, "hostA", Catalogs::FOUND), tree.root());
    }
};

TEST_F(QvrCtlMasterTest, ReconfigDrainAndStopReachTheMaster) {
    pid_t pid = startServing();
    ASSERT_TRUE(waitUntil([&] { return journalOf("SCHEDD").find("start pid") != std::string::npos; }, 20000))
        << log.text();

    CommandOutcome reconfig = qvrctl({"reconfig"});
    EXPECT_EQ(0, reconfig.status) << reconfig.out << reconfig.err;
    EXPECT_NE(std::string::npos, reconfig.out.find("qvrctl: Sent reconfig command to host hostA")) << reconfig.out;
    EXPECT_TRUE(log.waitForLine("Got RECONFIG command from \"root\" with uid = 0 on machine \"hostA\"", 20000))
        << allText();

    CommandOutcome drain = qvrctl({"drain", "jobmgr"});
    EXPECT_EQ(0, drain.status) << drain.out << drain.err;
    EXPECT_TRUE(log.waitForLine("Got DRAINSCHEDD command from \"root\"", 20000)) << allText();

    CommandOutcome stop = qvrctl({"stop"});
    EXPECT_EQ(0, stop.status) << stop.out << stop.err;
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
    EXPECT_EQ(1, log.count("Got SHUTDOWN command from \"root\" with uid = 0 on machine \"hostA\""));
}

}  // namespace
}  // namespace qvharness
