// The master's configuration checks and values (init_params), its end
// during a shutdown, the TCP reuse switch and the rc script's deadline, on
// the in-process master.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MasterFixture.h"
#include "WholeFile.h"
#include "support/CapturePrinter.h"
#include "support/TestEnv.h"
#include "fwork/Machine.h"

namespace qvharness {
namespace {

// One configuration and what reading it must give. Each text in lines has to be counted exactly
// once in the captured log, so a message given twice fails the case as a missing one does. An
// empty lines checks no message at all.
struct ParamsCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;  // "" removes
    std::vector<std::pair<std::string, std::string>> environment;
    int full_version;
    const char* machine;  // the master's machine; "stranger" is off the list
    std::vector<std::string> lines;
    bool shut_down;  // with status 1
    int restart_interval;  // -1: not looked at
    int heartbeat;         // CM_heartbeat and CM_timeout, -1: not looked at
    int timeout;
};

class MasterParamsTest : public MasterFixture, public ::testing::WithParamInterface<ParamsCase> {
protected:
    // The variables are set in the test process itself, so they are removed here; otherwise a
    // MALLOCTYPE of one case would still be there for the next.
    void TearDown() override {
        for (const auto& e : GetParam().environment) unsetenv(e.first.c_str());
        MasterFixture::TearDown();
    }
};

// Settings, environment and FullVersion are all in place before readParameters(), which does the
// reading that is tested; the rest looks only at the log and at the master's state.
TEST_P(MasterParamsTest, ChecksAndReadsTheConfiguration) {
    const ParamsCase& c = GetParam();
    for (const auto& s : c.settings) {
        // QuivrUserid goes in through setMaster(), the other settings through set(). The cases are
        // built before a fixture and its tree exist, so "<tree file>" stands for the path and is
        // replaced here.
        if (s.first == "QuivrUserid") config.setMaster(s.first, s.second);
        else config.set(s.first, s.second == "<tree file>" ? tree.path("not-executable") : s.second);
    }
    // No chmod follows, unlike for the scripts that are meant to run: the MasterNotExecutable case
    // needs errno 13 (EACCES) from this file.
    ASSERT_TRUE(writeWhole(tree.path("not-executable"), "#!/bin/sh\n"));
    // The host gets its place in the loopback block but is not added to the configuration's
    // machines, which is what the two OffTheMachineList cases need.
    block.addHost("stranger");
    for (const auto& e : c.environment) setenv(e.first.c_str(), e.second.c_str(), 1);
    master().FullVersion = c.full_version;

    // Has to be installed before the parameters are read, since the expected lines are logged
    // during the reading.
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    ASSERT_NO_FATAL_FAILURE(readParameters(c.machine));
    for (const std::string& line : c.lines)
        EXPECT_EQ(1, captured.log().count(line)) << line << "\n" << captured.log().all();
    if (c.shut_down) {
        // The shutdown is waited for, up to 20 seconds, and not expected to be over when
        // readParameters() returns. The status is looked at only after that.
        EXPECT_EQ(1, master().waitForShutdowns(1, 20000)) << captured.log().all();
        EXPECT_EQ(1, master().recordedRc());
    } else {
        EXPECT_FALSE(master().shutdownActive()) << captured.log().all();
    }
    if (c.restart_interval >= 0) {
        // An hour is 3600000 ms. RESTARTS_PER_HOUR 500 is reduced to 120, and 3600000 / 120 gives
        // the 30000 of ManyRestarts. For 0 and for -3 no such division applies, and 32767 is
        // expected.
        EXPECT_EQ(c.restart_interval, master().restartInterval());
    }
    if (c.heartbeat >= 0) {
        // The timeout is the interval times the retries: 60 and 5 give 300. With both set to 0 the
        // values expected are 300 and 1800, that is six intervals. The resource and region manager
        // timeouts must equal the central manager's.
        EXPECT_EQ(c.heartbeat, master().CM_heartbeat);
        EXPECT_EQ(c.timeout, master().CM_timeout);
        EXPECT_EQ(c.timeout, master().RESD_timeout);
        EXPECT_EQ(c.timeout, master().RegMgr_timeout);
    }
}

const char* const MALLOC_REFUSED =
    "Quiverstack daemons cannot be run with environment variable MALLOCTYPE set.";
const char* const TERMINATED = "Quiverstack will be terminated";

// MALLOCTYPE is accepted when QV_MALLOCTYPE has the same value; "debug2" against "debug" shows
// that a common beginning is not enough. A FullVersion of 1 also lets it pass. MasterAndLogEmpty
// expects both messages from one reading, so the checks must not stop at the first error.
// MACHINE_AUTHENTICATE = false lets a host off the list go on, and an empty name between two
// administrators does no harm. A missing BIN and the bad restart and failover values only warn,
// with no shutdown.
INSTANTIATE_TEST_SUITE_P(
    Configurations, MasterParamsTest,
    ::testing::Values(
        ParamsCase{"MallocTypeAllowed", {}, {{"MALLOCTYPE", "debug"}, {"QV_MALLOCTYPE", "debug"}}, 0,
                   "hostA", {}, false, -1, -1, -1},
        ParamsCase{"MallocTypeOther", {}, {{"MALLOCTYPE", "debug"}, {"QV_MALLOCTYPE", "debug2"}}, 0,
                   "hostA", {"MALLOCTYPE = debug", MALLOC_REFUSED}, true, -1, -1, -1},
        ParamsCase{"MallocTypeAlone", {}, {{"MALLOCTYPE", "debug"}}, 0, "hostA", {MALLOC_REFUSED},
                   true, -1, -1, -1},
        ParamsCase{"MallocTypeUnderFullVersion", {}, {{"MALLOCTYPE", "debug"}}, 1, "hostA", {},
                   false, -1, -1, -1},
        ParamsCase{"LargePages", {}, {{"LDR_CNTRL", "LARGE_PAGE_DATA=Y"}}, 0, "hostA",
                   {"LDR_CNTRL = LARGE_PAGE_DATA=Y", "cannot be run with large pages enabled"}, true,
                   -1, -1, -1},
        ParamsCase{"Dce", {{"DCE_ENABLED", "true"}}, {}, 0, "hostA",
                   {"does not support DCE security", TERMINATED}, true, -1, -1, -1},
        ParamsCase{"Vorsk", {{"SECURITY_METHOD", "vorsk"}}, {}, 0, "hostA",
                   {"does not support VORSK security"}, true, -1, -1, -1},
        ParamsCase{"UnknownDaemonUser", {{"QuivrUserid", "no_such_user_qv"}}, {}, 0, "hostA",
                   {"QuivrUserid \"no_such_user_qv\" is not in /etc/passwd file."}, true, -1, -1, -1},
        ParamsCase{"MasterEmpty", {{"MASTER", ""}}, {}, 0, "hostA",
                   {"MASTER not specified in config file.", TERMINATED}, true, -1, -1, -1},
        ParamsCase{"MasterNotExecutable", {{"MASTER", "<tree file>"}}, {}, 0, "hostA",
                   {": cannot execute, accessx rc = -1, errno = 13"}, true, -1, -1, -1},
        ParamsCase{"MasterLogEmpty", {{"MASTER_LOG", ""}}, {}, 0, "hostA",
                   {"MASTER_LOG not specified in config file."}, true, -1, -1, -1},
        ParamsCase{"MasterAndLogEmpty", {{"MASTER", ""}, {"MASTER_LOG", ""}}, {}, 0, "hostA",
                   {"MASTER not specified in config file.", "MASTER_LOG not specified in config file."},
                   true, -1, -1, -1},
        ParamsCase{"OffTheMachineList", {}, {}, 0, "stranger",
                   {"Quiverstack cannot continue; this host not in machine list"}, true, -1, -1, -1},
        ParamsCase{"OffTheMachineListUnchecked", {{"MACHINE_AUTHENTICATE", "false"}}, {}, 0,
                   "stranger", {}, false, -1, -1, -1},
        ParamsCase{"NoAdministrator", {{"QUIVR_ADMIN", ""}}, {}, 0, "hostA",
                   {"QUIVR_ADMIN not specified in config file"}, true, -1, -1, -1},
        ParamsCase{"AdministratorsWithAnEmptyName", {{"QUIVR_ADMIN", "root,,daemon"}}, {}, 0, "hostA",
                   {"root is a Quiverstack administrator"}, false, -1, -1, -1},
        ParamsCase{"NoBin", {{"BIN", ""}}, {}, 0, "hostA",
                   {"BIN not specified in config file; function may be lost."}, false, -1, -1, -1},
        ParamsCase{"ManyRestarts", {{"RESTARTS_PER_HOUR", "500"}}, {}, 0, "hostA",
                   {"Reduced RESTARTS_PER_HOUR to 120"}, false, 30000, -1, -1},
        ParamsCase{"NoRestarts", {{"RESTARTS_PER_HOUR", "0"}}, {}, 0, "hostA", {}, false, 32767, -1,
                   -1},
        ParamsCase{"NegativeRestarts", {{"RESTARTS_PER_HOUR", "-3"}}, {}, 0, "hostA",
                   {"WARNING: Value specified for RESTARTS_PER_HOUR (-3) is negative"}, false, 32767,
                   -1, -1},
        ParamsCase{"FailoverZero",
                   {{"FAILOVER_HEARTBEAT_INTERVAL", "0"}, {"FAILOVER_HEARTBEAT_RETRIES", "0"}}, {}, 0,
                   "hostA",
                   {"WARNING: Value specified for CENTRAL_MANAGER_HEARTBEAT_INTERVAL",
                    "WARNING: Value specified for FAILOVER_HEARTBEAT_RETRIES (0) "},
                   false, -1, 300, 1800},
        ParamsCase{"FailoverSixtyFive",
                   {{"FAILOVER_HEARTBEAT_INTERVAL", "60"}, {"FAILOVER_HEARTBEAT_RETRIES", "5"}}, {}, 0,
                   "hostA", {}, false, -1, 60, 300}),
    [](const ::testing::TestParamInfo<ParamsCase>& info) { return std::string(info.param.name); });

TEST_F(MasterFixture, AnExitDuringTheShutdownEndsAtOnceWithOne) {
    // A new run of the program for the child: the master's threads are
    // not forked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the "threadsafe" style the child runs this test again from its start up to EXPECT_EXIT,
    // so this reading happens in both processes and the child's master has its parameters too.
    ASSERT_NO_FATAL_FAILURE(readParameters());
    EXPECT_EXIT(
        {
            inDeathTestChild(true);
            master().sigShutdown();
            master().exit(1);
        },
        ::testing::ExitedWithCode(1), "Master::exit\\(\\) called during shutdown, exiting immediately.");
}

// The fatal condition comes last, when a shutdown is already under way. It must not start a second
// one, but it must still turn the status into 1; a shutdown by signal alone ends with 0.
TEST_F(MasterFixture, ASignalAndAFatalConditionGiveOneShutdownWithOne) {
    ASSERT_NO_FATAL_FAILURE(readParameters());
    master().sigShutdown();
    master().sigShutdown();
    master().fatalShutdown();
    EXPECT_EQ(1, master().waitForShutdowns(1, 20000));
    EXPECT_EQ(1, master().shutdownRc());
}

// The content of the switch's file at three moments: before the change, after modifyTCPreuse() and
// after restoreTCPreuse(). For a missing file the later two are "", which is what readWhole()
// gives for it.
struct SwitchCase {
    const char* name;
    const char* before;  // null: no file
    bool link;           // the path is a link to the file
    const char* during;
    const char* after;
};

class MasterTcpSwitchTest : public MasterFixture, public ::testing::WithParamInterface<SwitchCase> {};

// Runs one change and its restore. The restore must bring back what was found and not simply write
// 0: in the AlreadyOn case the file holds 1 before, during and after.
TEST_P(MasterTcpSwitchTest, TurnsItOnOnlyWhileItStopsDaemons) {
    const SwitchCase& c = GetParam();
    std::string file = tree.path("tcp_tw_recycle");
    std::string path = c.link ? tree.path("switch-link") : file;
    if (c.before) {
        ASSERT_TRUE(writeWhole(file, c.before));
    }
    if (c.link) {
        ASSERT_EQ(0, symlink(file.c_str(), path.c_str()));
    }
    // The test's Env answers for the switch's path; the master's timers
    // were made on the system's and are stopped first.
    master().stopTimers();
    TestEnv env;
    // The master uses its fixed path, and this mapping leads it to the file in the tree, or to the
    // link in the SymbolicLink case.
    env.fileCalls().mapPath(Master::TCP_REUSE_SWITCH, path);
    master().requestTcpReuse();
    master().modifyTCPreuse();
    // Reads the file itself and not path, so the SymbolicLink case shows that the link's target
    // keeps its "0\n".
    EXPECT_EQ(c.during, readWhole(file));
    master().restoreTCPreuse();
    EXPECT_EQ(c.after, readWhole(file));
    EXPECT_FALSE(master().tcpReuseModified());
    // An empty text does not tell a missing file from an empty one, so stat() makes sure that the
    // master did not create the switch.
    if (!c.before) {
        struct stat st;
        EXPECT_NE(0, stat(file.c_str(), &st));
    }
}

// Off is the plain case, 0 to 1 and back to 0. Missing and SymbolicLink must leave everything as
// it was, since the master is to write neither to a file that is not there nor through a link.
INSTANTIATE_TEST_SUITE_P(Switches, MasterTcpSwitchTest,
                         ::testing::Values(SwitchCase{"Off", "0\n", false, "1\n", "0\n"},
                                           SwitchCase{"AlreadyOn", "1\n", false, "1\n", "1\n"},
                                           SwitchCase{"Missing", nullptr, false, "", ""},
                                           SwitchCase{"SymbolicLink", "0\n", true, "0\n", "0\n"}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             return std::string(info.param.name);
                         });

// The script would run for 60 seconds and the deadline is 300 ms, so reconfigCmd() can log the
// kill and return early only if the deadline works.
TEST_F(MasterFixture, AnRcScriptPastItsDeadlineIsKilledAndTheRereadEnds) {
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // With exec the sleep takes the shell's place and its pid, so killing the script leaves no
    // sleep behind.
    ASSERT_TRUE(writeWhole(rcScript(), "exec sleep 60\n"));
    // The mode has no write bit for the group: a script its group can write to would be skipped
    // and never reach the deadline.
    ASSERT_EQ(0, chmod(rcScript().c_str(), 0755));
    master().setRcScriptDeadline(300);
    CapturedDefault captured(D_ALWAYS);
    const char* label = "AnRcScriptPastItsDeadline";
    // reconfigCmd() is called here with the configuration locked for reading, and the lock is
    // released under the same label afterwards.
    SemaphoreConfig::lockConfigRead(label);
    master().reconfigCmd();
    SemaphoreConfig::unlockConfig(label);
    EXPECT_EQ(1, captured.log().count("/.qvrc did not end within 300 ms and was killed"))
        << captured.log().all();
    // The usual deadline is put back and the script removed, so that no later reading meets a
    // sleeping script or the 300 ms.
    master().setRcScriptDeadline(Master::RC_SCRIPT_DEADLINE_MS);
    unlink(rcScript().c_str());
}

}  // namespace
}  // namespace qvharness

namespace qvharness {
namespace {

// The list names hostB before hostA while the stanzas come in the other order, so hostB can only
// come from the order of region_mgr_list. The notice then has to win over that list.
TEST_F(MasterFixture, TheRegionManagerIsTheFirstOfItsRegionUntilANoticeNamesAnother) {
    // Empties the machine list, so that hostA and hostB are described by the stanzas below, which
    // give their region.
    config.setMachines({});
    block.addHost("hostB");
    config.addStanza("hostA", {"type = machine", "region = east"});
    config.addStanza("hostB", {"type = machine", "region = east"});
    config.addStanza("east", {"type = region", "region_mgr_list = hostB hostA"});
    ASSERT_NO_FATAL_FAILURE(readParameters());
    EXPECT_EQ("hostB", std::string(master().regionManagerHost().c_str()));
    // Stops the test on a null manager, which the next line would dereference.
    ASSERT_NE(nullptr, master().regionalManager());
    EXPECT_EQ("hostB", std::string(master().regionalManager()->getName().c_str()));
    EXPECT_EQ(9680, master().regionManagerPort());
    master().regmgrChange("hostA");
    EXPECT_EQ("hostA", std::string(master().regionManagerHost().c_str()));
    master().regmgrChange("");
}

TEST_F(MasterFixture, ACommunicationDirectoryNotUsableEndsTheMasterWithOne) {
    // A new run of the program for the child: the master's threads are
    // not forked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Reading the parameters is expected to succeed with this directory; it is commDirectory()
    // that finds it unusable and ends the process.
    config.set("COMM", tree.path("no-such-directory"));
    ASSERT_NO_FATAL_FAILURE(readParameters());
    EXPECT_EXIT(
        {
            inDeathTestChild();
            master().commDirectory();
        },
        ::testing::ExitedWithCode(1),
                "Access is not permitted for all users to the communication directory");
}

// A script stands in for the master program and writes its arguments to a file, which the parent
// reads once the child has ended.
TEST_F(MasterFixture, ARestartExecutesTheMasterProgramWithMinusR) {
    // A new run of the program for the child: the master's threads are
    // not forked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent's tree: the child's goes before the program runs.
    const char* parent = getenv("QV_MASTER_TEST_PARENT_TREE");
    // The parent finds the variable unset, uses its own tree and sets it. The child inherits it
    // when it runs the test again from the start, so both name the same program and the same
    // arguments file.
    std::string root = parent ? parent : tree.root();
    setenv("QV_MASTER_TEST_PARENT_TREE", root.c_str(), 1);
    std::string args = root + "/restart.args";
    std::string program = root + "/master-program";
    ASSERT_TRUE(writeWhole(program, "#!/bin/sh\necho \"$@\" > " + args + "\n"));
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    config.set("MASTER", program);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // A successful exec does not return: the status 0 is the script's own, given in the child's
    // process.
    EXPECT_EXIT(
        {
            inDeathTestChild();
            master().restart_master();
        },
        ::testing::ExitedWithCode(0), "");
    // Removed so that a later run of this test in the same process does not take up the root of an
    // old tree.
    unsetenv("QV_MASTER_TEST_PARENT_TREE");
    // The newline comes from echo. The master must pass -r and nothing else; Master::initialize()
    // counts that option in Master_Recycle.
    EXPECT_EQ("-r\n", readWhole(args));
}

// When the exec fails, restart_master() returns and a shutdown follows. Its status is 0, unlike
// after a fatal condition, and errno 2 is ENOENT for the missing program.
TEST_F(MasterFixture, AFailedRestartFallsBackToAShutdown) {
    ASSERT_NO_FATAL_FAILURE(readParameters());
    master().MasterExec = tree.path("no-such-program").c_str();
    CapturedDefault captured(D_ALWAYS);
    master().restart_master();
    EXPECT_EQ(1, master().waitForShutdowns(1, 20000));
    EXPECT_EQ(0, master().recordedRc());
    EXPECT_EQ(1, captured.log().count("failed - errno = 2. Quiverstack will be terminated."))
        << captured.log().all();
}

}  // namespace
}  // namespace qvharness
