// Quivr_schedd as a real process on loopback, its managers played by fake
// peers: start-up, reconfiguration and the orderly end.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "FakeSubmitter.h"
#include "MailSink.h"
#include "ScheddDaemonTest.h"

namespace qvharness {
namespace {

// Uses lstat, so a symbolic link counts even when its target is gone. Every failure reads as
// absent, not only a missing file.
bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class ScheddStartUpTest : public ScheddDaemonTest {};

TEST_F(ScheddStartUpTest, ServesOnBothPortsAndResetsItsManagers) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    // Both waits come before the journals are read: the resource manager's reset is known to be
    // over only when its key has been logged. Read earlier, a journal could still be empty.
    ASSERT_TRUE(negotiator.waitForReceived(1, 10000));
    ASSERT_TRUE(log.waitForLine("Setting job key range to 00abc000.", 10000)) << log.text();
    // The whole list is compared, so a second reset or any other code in it fails the test as
    // well.
    EXPECT_EQ(std::vector<int>{ScheddResetCmd}, codes(negotiator));
    EXPECT_EQ(std::vector<int>{ScheddResetCmd}, codes(resmgr));
    // The expectation above makes sure there is a reset to look at; on an empty journal this loop
    // alone would check nothing.
    for (const Received& r : resmgr.journal()) {
        if (r.code != ScheddResetCmd) continue;
        EXPECT_EQ(2, r.origin);
        EXPECT_EQ(12, r.destination);
        EXPECT_TRUE(r.body.empty());
    }
    // The central manager is reset first: its notice was queued first and
    // the resource manager's key came after.
    EXPECT_LT(log.find("Sending request for job key range"), log.find("Setting job key range"));
    // find() gives a position, negative when the text is absent: >= 0 asserts that a line was
    // written, < 0 that it was not.
    EXPECT_GE(log.find("init_wakeup_timers: Set SCHEDD_INTERVAL to 120."), 0);
    EXPECT_LT(log.find("Unable to initialize the SSL"), 0);
}

TEST_F(ScheddStartUpTest, UnreadableKeyReplyIsRetriedUntilOneIsRead) {
    // The replies are used in order. The first reset is met with a hang-up, which must log the
    // failure; the retry is acknowledged with KEY_BASE, which must then appear as 00abc000.
    resmgr.answer(ScheddResetCmd, {FakePeer::Reply::hangUp(), FakePeer::Reply::ack(KEY_BASE)});
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Cannot receive job key range", 10000)) << log.text();
    ASSERT_TRUE(log.waitForLine("Setting job key range to 00abc000.", 10000)) << log.text();
}

// One value for QV_SIMULATOR and whether the daemon should then run as a simulator.
struct SimulatorCase {
    const char* value;  // null: unset
    bool simulator;
};

class ScheddSimulatorTest : public ScheddDaemonTest,
                            public ::testing::WithParamInterface<SimulatorCase> {};

TEST_P(ScheddSimulatorTest, OnlyOneTurnsItOnAndThenNoNamesAreResolved) {
    // Must be done before the start, since a process receives its environment when it is launched.
    // A null value adds no entry at all.
    if (GetParam().value) environment.push_back(std::string("QV_SIMULATOR=") + GetParam().value);
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));
    // Checks both directions at once: the message must be there for a simulator and must be
    // missing for the other values.
    EXPECT_EQ(GetParam().simulator,
              errorText().find("QV_SIMULATOR=1; running in simulator mode.") != std::string::npos);
    // The thread may finish after the key range is set, so its exit line is waited for. In the
    // simulator the thread must not even have been entered.
    if (!GetParam().simulator)
        EXPECT_TRUE(log.waitForLine("hostnameResolutionThread(): Exiting", 10000)) << log.text();
    else
        EXPECT_LT(log.find("hostnameResolutionThread(): Entered"), 0);
}

// "0" and "yes" show that being set, or looking affirmative, is not enough: only "1" counts.
INSTANTIATE_TEST_SUITE_P(Values, ScheddSimulatorTest,
                         ::testing::Values(SimulatorCase{"1", true}, SimulatorCase{"0", false},
                                           SimulatorCase{"yes", false}, SimulatorCase{"", false},
                                           SimulatorCase{nullptr, false}));

TEST_F(ScheddStartUpTest, WithoutSpoolItDoesNotStart) {
    config.set("SPOOL", "");
    // start() and not startServing(), because this daemon ends before it serves. Its exit is
    // awaited first, so that the error text is complete when it is searched.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(1, exitStatus());
    EXPECT_NE(std::string::npos, errorText().find("SPOOL is not set")) << errorText();
}

TEST_F(ScheddStartUpTest, MulticlusterSslOnAGatewayFailsOverToTwoListenersAndAMail) {
    // The sink supplies the program named as MAIL_PROGRAM below, so the daemon's mail ends up
    // under the test's own tree, where it can be read back.
    MailSink sink(QV_MAIL_CAPTURE, tree.root() + "/mail");
    ASSERT_TRUE(sink.ok());
    config.set("MULTICLUSTER_ENABLED", "true");
    config.set("CLUSTER_NAME", "north");
    config.set("QUIVR_ADMIN", "qvadmin");
    config.set("MAIL_PROGRAM", sink.program());
    config.setMachines({"hostB"});
    config.addStanza("hostA", {"type = machine", "gateway = true"});
    config.addStanza("north", {"type = multicluster", "multicluster_security = SSL"});
    // Reaching the serving state is part of the check: the failed SSL set-up must cost the daemon
    // its multi-cluster processing, not its start.
    ASSERT_NO_FATAL_FAILURE(startServing());
    EXPECT_NE(std::string::npos,
              errorText().find("Unable to initialize the SSL security environment. Multi-cluster "
                               "processing will be disabled."))
        << errorText();
    // Fatal on purpose: the next line takes element 0, which exists only if a message came.
    ASSERT_TRUE(sink.waitForMessages(1, 10000));
    MailSink::Message mail = sink.messages()[0];
    EXPECT_EQ(std::vector<std::string>{"qvadmin"}, mail.recipients());
    EXPECT_EQ("Quiverstack Problem", mail.header("Subject"));
    EXPECT_NE(std::string::npos,
              mail.body().find("unable to initialize the SSL security environment on machine hostA."))
        << mail.text;
    // Disabling has to show in the sockets too, not just in the message and the mail.
    EXPECT_FALSE(portListening(address(), 9607));
}

struct CleanUpInterval {
    const char* interval;
    bool runs;
};

class ScheddCleanUpTimerTest : public ScheddDaemonTest,
                               public ::testing::WithParamInterface<CleanUpInterval> {};

TEST_P(ScheddCleanUpTimerTest, RunsAtOnceOnlyWithAPositiveInterval) {
    std::string args = tree.root() + "/cleanup.args";
    std::string program = tree.root() + "/cleanup.sh";
    // The script records its arguments in a file, so the file's existence proves the run and its
    // content shows what was passed. The unnamed stream is closed at the end of the statement,
    // which leaves the script complete before it can be started.
    std::ofstream(program) << "#!/bin/sh\necho \"$*\" > " << args << "\n";
    // A file made by ofstream has no execute permission, and the daemon has to run this one.
    chmod(program.c_str(), 0755);
    std::ofstream(tree.spool() + "/ckpt_file_list") << "/ckpt/dir\n";
    config.set("CKPT_CLEANUP_PROGRAM", program);
    config.set("CKPT_CLEANUP_INTERVAL", GetParam().interval);
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));
    // The limits differ because a run ends the wait as soon as the file appears, while its absence
    // can only be shown by waiting the full time. One second is spent on each of "0" and "-5".
    bool ran = waitUntil([&] { return fileExists(args); }, GetParam().runs ? 10000 : 1000);
    EXPECT_EQ(GetParam().runs, ran) << log.text();
    if (ran) {
        // The shell creates the output file before echo writes to it, so the file can exist and
        // still be empty. The content is therefore polled separately, with LogWatch serving as a
        // plain text search.
        EXPECT_TRUE(waitUntil([&] { return LogWatch(args).find(" 600") >= 0; }, 5000));
        EXPECT_GE(log.find("init_wakeup_timers: Set CKPT_CLEANUP_INTERVAL to 600."), 0);
    } else {
        EXPECT_LT(log.find("Set CKPT_CLEANUP_INTERVAL"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Intervals, ScheddCleanUpTimerTest,
                         ::testing::Values(CleanUpInterval{"0", false},
                                           CleanUpInterval{"-5", false},
                                           CleanUpInterval{"600", true}));

class ScheddReconfigTest : public ScheddDaemonTest {};

TEST_F(ScheddReconfigTest, NewIntervalTakesEffectButNotANewPort) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    // Both settings change in one reread. Once the new interval is logged, that reread has been
    // applied, and the port checks at the end say something about the new port.
    config.set("SCHEDD_INTERVAL", "1");
    config.set("SCHEDD_STREAM_PORT", "9705");
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(log.waitForLine("init_wakeup_timers: Set SCHEDD_INTERVAL to 1.", 20000))
        << log.text();
    // The context timer now runs every second: the machine record comes.
    EXPECT_TRUE(waitUntil(
        [&] {
            // The journal is fetched afresh on each poll. Ten seconds leave room for several ticks
            // at an interval of 1, and are far short of the 120 logged with the unchanged
            // configuration.
            for (const Received& r : collector.journal())
                if (r.code == ScheddInfoTransaction) return true;
            return false;
        },
        10000));
    EXPECT_TRUE(portListening(address(), SCHEDD_PORT));
    EXPECT_FALSE(portListening(address(), 9705));
}

TEST_F(ScheddReconfigTest, ABrokenRereadKeepsTheConfigurationInForce) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    config.setExtraText("this line is not a keyword\n");
    // A valid change beside the broken line: it must be dropped with the rest, so a reread is
    // taken whole or not at all.
    config.set("SCHEDD_INTERVAL", "1");
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(log.waitForLine("The configuration in force is kept.", 20000)) << log.text();
    ASSERT_TRUE(log.waitForLine("ZOR: ", 10000));
    // Looked for only after the refusal has been logged; before that, the missing line would prove
    // nothing.
    EXPECT_LT(log.find("Set SCHEDD_INTERVAL to 1."), 0);
    EXPECT_TRUE(portListening(address(), SCHEDD_PORT));
}

class ScheddDumpTest : public ScheddDaemonTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScheddDumpTest, TheReconfigurationDumpsOnlyUnderTheStreamFlag) {
    bool stream = GetParam();
    if (stream) config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_STREAM D_NETWORK");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(programs.signal(daemon, SIGHUP));
    ASSERT_TRUE(log.waitForLine("set number_of_networks = -1 at reconfig", 20000)) << log.text();
    // No steps are held: even under the flag there is nothing to write.
    EXPECT_FALSE(fileExists(tree.log() + "/SCHEDD.QvStep"));
    EXPECT_FALSE(fileExists(tree.log() + "/SCHEDD.QvReservation"));
}

INSTANTIATE_TEST_SUITE_P(StreamFlag, ScheddDumpTest, ::testing::Bool());

class ScheddShutdownTest : public ScheddDaemonTest {};

TEST_F(ScheddShutdownTest, SigtermTellsTheCollectorThenTheResourceManager) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The reset exchange must be over before the signal, or the shutdown notice could be held up
    // behind it.
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    // The notices were delivered before the daemon went on; the fakes may
    // journal them a moment later.
    EXPECT_TRUE(waitUntil([&] { return codes(resmgr).size() == 2; }, 5000));
    EXPECT_EQ(std::vector<int>{ScheddShutdownCmd}, codes(collector));
    // The order matters here: reset, then shutdown. The extra parentheses keep the comma inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<int>{ScheddResetCmd, ScheddShutdownCmd}), codes(resmgr));
    EXPECT_GE(log.find("SIGTERM occurred, exiting."), 0);
    EXPECT_GE(log.find("Shutdown completed. Exiting now."), 0);
}

TEST_F(ScheddShutdownTest, WithoutACentralManagerTheNoticeIsNotWaitedFor) {
    config.set("CENTRAL_MANAGER_LIST", "");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    EXPECT_TRUE(waitUntil([&] { return codes(resmgr).size() == 2; }, 5000));
    EXPECT_TRUE(codes(collector).empty());
    // Only the collector's notice is left out; the resource manager still gets its own after the
    // reset.
    EXPECT_EQ((std::vector<int>{ScheddResetCmd, ScheddShutdownCmd}), codes(resmgr));
}

TEST_F(ScheddShutdownTest, ASecondSigtermEndsAWaitingShutdownAtOnce) {
    // The reset is never answered, so the notice waits behind it.
    resmgr.answer(ScheddResetCmd, FakePeer::Reply::none());
    // Longer than all the waits below together, so that the fake's own timeout is not what frees
    // the queue.
    resmgr.setTimeout(60000);
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(resmgr.waitForReceived(1, 10000));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    // With the collector told and the log line written, the shutdown has reached the point where
    // only the resource manager's notice is outstanding.
    ASSERT_TRUE(collector.waitForReceived(1, 10000));
    ASSERT_TRUE(log.waitForLine("shutting down now.", 10000));
    // Shows that the daemon really is waiting; otherwise the second signal might get the credit
    // for an exit already under way.
    EXPECT_EQ(ChildPrograms::STILL_RUNNING, exitStatus(300));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    // Five seconds is less than the 10 the daemon allows for an undelivered notice, so an exit in
    // this time comes from the second signal.
    EXPECT_EQ(0, exitStatus(5000));
    EXPECT_LT(log.find("Shutdown completed."), 0);
}

// A resource manager that stops at the same moment may never answer what is
// queued ahead of the notice: the shutdown waits for it a bounded time and
// then ends in order.
TEST_F(ScheddShutdownTest, ANoticeThatCannotGoThroughDelaysTheShutdownOnlySoLong) {
    resmgr.answer(ScheddResetCmd, FakePeer::Reply::none());
    resmgr.setTimeout(60000);
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(resmgr.waitForReceived(1, 10000));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    // Leaves room for the 10 seconds of waiting and the orderly end, yet stays at half of the
    // fake's 60, so the daemon's own bound must be what ends the wait.
    EXPECT_EQ(0, exitStatus(30000));
    EXPECT_GE(log.find("the shutdown notice to the resource manager was not delivered within 10 seconds"), 0);
    EXPECT_GE(log.find("Shutdown completed. Exiting now."), 0);
}

class ScheddStalledPeerTest : public ScheddDaemonTest {
protected:
    // A job stored and acknowledged whose submitter then sends nothing: the
    // arrival waits for its files holding the configuration lock shared.
    void stallASubmission(FakeSubmitter& submitter) {
        int number = submitter.jobNumber(address(), SCHEDD_PORT).second;
        ASSERT_GT(number, 0);
        // getpwuid returns null for a user id without a password entry, as can happen in a
        // container; the name then falls back to "root" while the real id is still sent.
        struct passwd* me = getpwuid(getuid());
        Job* job = newSubmittedJob("hostA", number, me != nullptr ? me->pw_name : "root",
                                   (int)getuid(), 1);
        FakeSubmitter::Submission stalled;
        stalled.executables = {"#!/bin/sh\n"};
        stalled.stall_after_first_ack = true;
        EXPECT_EQ(1, submitter.submit(address(), SCHEDD_PORT, *job, stalled).first) << log.text();
        // Released only after submit() has used the job. The check above is non-fatal, so this
        // line is reached even when it fails.
        job->rel_ref("newSubmittedJob");
    }
};

// The stalled arrivals would wait far past these bounds: the reread, the
// other peer and the stop go on without them.
TEST_F(ScheddStalledPeerTest, APeerStoppedInsideARecordHoldsUpNeitherSighupNorSigterm) {
    // Ten times the longest wait in this test, so the inbound timeout cannot be what releases a
    // stalled arrival.
    config.set("INBOUND_TRANSACTION_TIMEOUT", "300");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    FakeSubmitter stalled(block, "hostB");
    ASSERT_NO_FATAL_FAILURE(stallASubmission(stalled));

    ASSERT_TRUE(programs.signal(daemon, SIGHUP));
    EXPECT_TRUE(log.waitForLine("set number_of_networks = -1 at reconfig", 30000)) << log.text();
    // The arrival is cut off: its second acknowledgement says so, and the
    // connection ends.
    EXPECT_EQ(0, stalled.connection().ack()) << log.text();
    EXPECT_TRUE(stalled.connection().closedByPeer(30000)) << log.text();

    // A second peer sends a complete transaction after the reread; its connection must be closed
    // within 5 seconds, which shows that new arrivals are being handled again.
    FakePeer other(block, "hostB");
    ASSERT_TRUE(other.connect(address(), SCHEDD_STATUS));
    ASSERT_TRUE(other.send(JobArrivedCmd, Body().i32(1)));
    ASSERT_TRUE(other.sendEndOfTransmission());
    EXPECT_TRUE(other.closedByPeer(5000));

    // The first stalled arrival was cut off by the reread, so a new one is needed for SIGTERM to
    // meet an arrival that is still waiting.
    FakeSubmitter again(block, "hostB");
    ASSERT_NO_FATAL_FAILURE(stallASubmission(again));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus(30000)) << log.text();
}

}  // namespace
}  // namespace qvharness
