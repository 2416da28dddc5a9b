// tools/run-one-machine.sh, in network and IPC namespaces of the test's
// own: the master starts the resource manager and the job-queue daemon
// beside the fake central manager, the job-queue daemon's reset is
// answered, the script names the resource manager's port and log, and
// SIGINT ends both through the master.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "ChildPrograms.h"
#include "LogWatch.h"
#include "TestTree.h"
#include "Waiting.h"
#include "support/PrivateIpc.h"
#include "support/PrivateNetwork.h"

using namespace qvharness;

namespace {

std::string valueAfter(const LogWatch& out, const std::string& label) {
    for (const std::string& line : out.lines())
        if (line.compare(0, label.size(), label) == 0) return line.substr(label.size());
    return "";
}

TEST(RunOneMachineResMgrTest, BothDaemonsComeUpAndSigintEndsThem) {
    QV_NEED_PRIVATE_IPC();
    if (!privateNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    TestTree tree("RunOneMachineResMgrTest");
    ASSERT_TRUE(tree.ok());

    ChildPrograms programs;
    LogWatch out(tree.path("out")), errors(tree.path("errors"));
    pid_t script = programs.start(
        {"/bin/sh", QV_RUN_ONE_MACHINE, "--master", QV_MASTER, "--schedd", QV_SCHEDD, "--fake-managers",
         QV_FAKE_MANAGERS, "--configurator", QV_CONFIGURATOR, "--resource-mgr-program",
         QV_RESOURCE_MGR, "--fake-startd", QV_FAKE_STARTD, "--submit-jobs", QV_SUBMIT_JOBS,
         "--history-reader", QV_HISTORY_READER},
        ProgramOptions{out.path, errors.path, {"TMPDIR=" + tree.root()}});
    ASSERT_GT(script, 0);
    ASSERT_TRUE(out.waitForLine("Stop with Ctrl-C", 60000)) << out.text() << errors.text();
    EXPECT_EQ("9618", valueAfter(out, "Quivr_resource_mgr stream port: "));
    EXPECT_EQ("negotiator 9614, collector 9612", valueAfter(out, "Fake managers: "));
    std::string folder = valueAfter(out, "Installation: ");
    EXPECT_EQ(folder + "/log/ResMgrLog", valueAfter(out, "Quivr_resource_mgr log: "));
    EXPECT_FALSE(valueAfter(out, "Started by the master: Quivr_resource_mgr pid ").empty()) << out.text();
    EXPECT_FALSE(valueAfter(out, "Started by the master: Quivr_schedd pid ").empty()) << out.text();
    EXPECT_TRUE(waitForPort("127.0.0.1", 9605, 30000)) << out.text() << errors.text();
    // The master starts the resource manager after the job-queue daemon.
    EXPECT_TRUE(waitForPort("127.0.0.1", 9618, 30000)) << out.text() << errors.text();
    // The job-queue daemon got its range: the resource manager has it up.
    LogWatch resmgr(folder + "/log/ResMgrLog");
    EXPECT_TRUE(resmgr.waitForLine("is up", 30000)) << resmgr.text();

    ASSERT_TRUE(programs.signal(script, SIGINT));
    EXPECT_EQ(0, programs.wait(script, 200000)) << out.text() << errors.text();
    EXPECT_EQ(1, out.count("Quivr_master exit status: 0")) << out.text();
    EXPECT_FALSE(portListening("127.0.0.1", 9618));
    EXPECT_FALSE(portListening("127.0.0.1", 9612));
}

}  // namespace
