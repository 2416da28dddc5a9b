// Quivr_master itself, with stand-in daemons in its slots, taking control
// orders (71) and save-log notices (121) over loopback: who may give an
// order, what a refused or undecodable one does, shutdown, recycle and
// reread, and the one mail per configuration.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ControlRequest.h"
#include "CtlType.h"
#include "FakePeer.h"
#include "MailSink.h"
#include "MasterRunTest.h"
#include "SendersByUser.h"
#include "fwork/AllCommands.h"

namespace qvharness {
namespace {

const int NO_REPLY = FakePeer::NO_ACK;
const char* const REFUSED = "Only the Quiverstack administrator is permitted to issue control commands.";
const char* const UNDECODED = "Master: Cannot receive command parameters, command not executed.";

// The user's number, or -1 where the password database has no such name.
int uidOf(const char* name) {
    struct passwd* pw = getpwnam(name);
    return pw ? (int)pw->pw_uid : -1;
}

// The pids of the processes whose parent is `parent`.
std::vector<pid_t> processesOf(pid_t parent) {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (struct dirent* e = readdir(proc)) {
        // atoi gives 0 for entries that are not processes, such as "self" or "meminfo", and those
        // are passed over.
        pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        // A process may end between the listing and this open; the stream then yields no lines and
        // the pid is left out.
        std::ifstream status("/proc/" + std::string(e->d_name) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) {
                // The number starts after the five characters of "PPid:", and atoi skips the tab
                // before it: "PPid:\t42" gives 42.
                if (atoi(line.c_str() + 5) == parent) pids.push_back(pid);
                break;
            }
    }
    closedir(proc);
    return pids;
}

// A master with a captured mail program and a known administrator, plus the means to send it
// orders. Settings are made before the master starts, so a test that wants others sets them before
// startServing or start.
class MasterControlTest : public MasterRunTest {
protected:
    MasterControlTest() : sink(QV_MAIL_CAPTURE, tree.path("mail")) {
        config.set("MAIL_PROGRAM", sink.program());
        // root (a daemon) and the administrator "daemon" may give orders.
        config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
        // D_COMMAND has the "@@@" line of a command logged, and the save-log test counts those
        // lines.
        config.set("MASTER_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
    }

    // Sends each body as a transaction of `code` on one connection from
    // `host` as `who`; the replies read (NO_REPLY where none came within
    // `reply_ms`).
    std::vector<int> exchange(Who who, int code, const std::vector<Body>& bodies, int reply_ms = 10000,
                              const Header& header = Header(), const char* host = "hostA") {
        // Holds one entry per body sent. A connection or send that fails ends the lambda early and
        // leaves it shorter than bodies, which is why order looks for an empty result.
        std::vector<int> replies;
        runAs(who, [&] {
            FakePeer sender(block, host);
            sender.setTimeout(reply_ms);
            ASSERT_TRUE(sender.connect(address(), MASTER_STREAM_PORT));
            for (const Body& body : bodies) {
                ASSERT_TRUE(sender.send(code, body, header));
                // Each reply is awaited before the next body goes out, so replies[i] belongs to
                // bodies[i]. A body that gets no answer costs the full reply_ms.
                replies.push_back(sender.ack());
            }
            sender.sendEndOfTransmission();
        });
        return replies;
    }
    int order(Who who, const Body& body, const Header& header = Header(), int reply_ms = 10000) {
        std::vector<int> replies = exchange(who, ControlCmd, {body}, reply_ms, header);
        return replies.empty() ? NO_REPLY : replies[0];
    }
    Body adminOrder(int type) { return controlRequest(type, ADMINISTRATOR_NAME, uidOf(ADMINISTRATOR_NAME)); }

    MailSink sink;
};

// One sender and the answer it must get. With credentials false both the master and the request go
// without them, and the name in user decides instead of the account in who.
struct SenderCase {
    const char* name;
    Who who;
    const char* user;  // the name the request carries
    bool credentials;
    int reply;
};

class MasterControlSenderTest : public MasterControlTest,
                                public ::testing::WithParamInterface<SenderCase> {};

// VERSION has no action in the master's table, so an accepted order only leaves a log line and the
// sender check is tested alone. The uid 7 belongs to no case in particular: it is logged as sent
// and plays no part in the decision.
TEST_P(MasterControlSenderTest, OnlyAnAdministratorOrADaemonIsAccepted) {
    const SenderCase& c = GetParam();
    Header header;
    // Both ends have to change together, and the setting must be in place before the master
    // starts.
    if (!c.credentials) {
        config.set("SECURITY_METHOD", "NONE");
        header.credential_mode = Header::NONE;
    }
    startServing();
    EXPECT_EQ(c.reply, order(c.who, controlRequest(VERSION, c.user, 7), header)) << log.text();
    if (c.reply == 0) {
        // The action's line is written after the reply, so it is waited for; the count of refusals
        // is taken once it is there.
        EXPECT_TRUE(log.waitForLine("Got unknown command from \"" + std::string(c.user) +
                                        "\" with uid = 7 on machine \"hostA\"",
                                    10000))
            << log.text();
        EXPECT_EQ(0, log.count(REFUSED));
    } else {
        EXPECT_TRUE(log.waitForLine(REFUSED, 10000)) << log.text();
        EXPECT_EQ(0, log.count("Got unknown command from"));
    }
}

// With credentials the account counts: a daemon may name an ordinary user and get 0, while a user
// who names the administrator gets -1. Without them the same daemon account gets 0 or -1 by the
// name alone, which must match in case and may not be empty.
INSTANTIATE_TEST_SUITE_P(
    Senders, MasterControlSenderTest,
    ::testing::Values(
        SenderCase{"TheAdministrator", ADMINISTRATOR, ADMINISTRATOR_NAME, true, 0},
        SenderCase{"ADaemonNamingAnyone", DAEMON_USER, ORDINARY_NAME, true, 0},
        SenderCase{"AUserNamingTheAdministrator", ORDINARY_USER, ADMINISTRATOR_NAME, true, -1},
        SenderCase{"WithoutCredentialsTheAdministratorsName", DAEMON_USER, ADMINISTRATOR_NAME, false, 0},
        SenderCase{"WithoutCredentialsTheNameInAnotherCase", DAEMON_USER, "DAEMON", false, -1},
        SenderCase{"WithoutCredentialsNoName", DAEMON_USER, "", false, -1}),
    [](const ::testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

// The first body is a lone integer that does not decode to control parameters. The master must
// stay silent, skip the rest of that record and still answer the valid order that follows on the
// same connection; 3 seconds is how long the silence is waited out.
TEST_F(MasterControlTest, UndecodableParametersGetNoReplyAndTheConnectionGoesOn) {
    startServing();
    std::vector<int> replies =
        exchange(ADMINISTRATOR, ControlCmd, {Body().i32(12345), adminOrder(VERSION)}, 3000);
    ASSERT_EQ(2u, replies.size());
    EXPECT_EQ(NO_REPLY, replies[0]);
    EXPECT_EQ(0, replies[1]) << log.text();
    // The action's line follows the reply.
    EXPECT_TRUE(waitUntil([&] { return log.count("Got unknown command from") == 1; }, 10000)) << log.text();
    EXPECT_EQ(1, log.count(UNDECODED)) << log.text();
}

TEST_F(MasterControlTest, ARefusedShutdownDoesNothing) {
    pid_t pid = startServing();
    EXPECT_EQ(-1, order(ORDINARY_USER, controlRequest(SHUTDOWN, ADMINISTRATOR_NAME, uidOf(ADMINISTRATOR_NAME))));
    EXPECT_TRUE(log.waitForLine(REFUSED, 10000));
    // A wait of 0 only looks: the master must still be running after the refusal has been logged.
    EXPECT_EQ(ChildPrograms::STILL_RUNNING, programs.wait(pid, 0));
    EXPECT_EQ(0, log.count("Got SHUTDOWN command"));
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

TEST_F(MasterControlTest, ShutdownEndsTheDaemonsAndTheMasterWithZero) {
    pid_t pid = startServing();
    // The job-queue daemon has to be up before the order goes out, or there would be nothing for
    // the shutdown to signal and the journal check below would fail.
    ASSERT_TRUE(waitUntil([&] { return journalOf("SCHEDD").find("start pid") != std::string::npos; }, 20000))
        << log.text();
    // The 0 can be read at all because the master replies before it starts to shut down.
    EXPECT_EQ(0, order(ADMINISTRATOR, adminOrder(SHUTDOWN)));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
    EXPECT_EQ(1, log.count("Got SHUTDOWN command from \"daemon\" with uid = " +
                           std::to_string(uidOf(ADMINISTRATOR_NAME)) + " on machine \"hostA\""))
        << log.text();
    EXPECT_NE(std::string::npos, journalOf("SCHEDD").find("signal 15")) << journalOf("SCHEDD");
    EXPECT_EQ(1, log.count("Exiting with status 0."));
}

TEST_F(MasterControlTest, ReconfigRereadsTheConfiguration) {
    // Starting from 6 makes the later line with 7 proof of a reread, since the start-up could not
    // have logged it.
    config.set("RESTARTS_PER_HOUR", "6");
    pid_t pid = startServing();
    config.set("RESTARTS_PER_HOUR", "7");
    // The new value is published before the order is sent, so that the reread finds 7.
    std::string why;
    ASSERT_TRUE(segments.publish(&why)) << why;
    EXPECT_EQ(0, order(ADMINISTRATOR, adminOrder(REREAD_CONFIG)));
    EXPECT_TRUE(log.waitForLine("CONFIG - Master::init_params - RestartsPerHour = 7", 20000)) << allText();
    EXPECT_EQ(1, log.count("Got RECONFIG command from"));
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

TEST_F(MasterControlTest, RecycleReexecutesTheMasterWithFreshDaemons) {
    // The re-executed master forks again; its child, orphaned when it
    // releases the old pid, comes to this process.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    // This pid is the master before the recycle. The one that takes over has another pid, which
    // the test has to find for itself among its own children.
    pid_t pid = startServing();
    ASSERT_TRUE(waitUntil([&] { return journalOf("SCHEDD").find("start pid") != std::string::npos; }, 20000));
    EXPECT_EQ(0, order(ADMINISTRATOR, adminOrder(RECYCLE)));
    ASSERT_TRUE(log.waitForLine("Got RECYCLE command from", 10000));
    // The new master releases the old pid once its checks pass.
    EXPECT_NE(ChildPrograms::STILL_RUNNING, programs.wait(pid, 30000)) << allText();
    pid_t recycled = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The recycled master is known by its -r argument. Arguments in cmdline are separated
            // by NUL bytes, so the search is for NUL, "-r", NUL. The length 4 is given because a
            // string built without it would stop at the first NUL, be empty and match every
            // process.
            for (pid_t p : processesOf(getpid()))
                if (p != pid && readWhole("/proc/" + std::to_string(p) + "/cmdline").find(std::string("\0-r\0", 4)) != std::string::npos)
                    recycled = p;
            return recycled != 0;
        },
        20000))
        << allText();
    // The log runs on across the recycle: the first start line comes from the old master, so a
    // second one shows that the new master started its own daemon.
    EXPECT_TRUE(waitUntil([&] { return log.count("Quivr_schedd started, pid = ") >= 2; }, 20000)) << log.text();
    EXPECT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    EXPECT_EQ(0, order(ADMINISTRATOR, adminOrder(SHUTDOWN)));
    // The new master was not started through programs, so it is waited for directly. That works
    // because this process, as subreaper, has become its parent.
    int status = 0;
    bool ended = waitUntil([&] { return waitpid(recycled, &status, WNOHANG) == recycled; }, 20000);
    // A master that would not end is killed and reaped, so that it does not outlive the test; its
    // status is then that of a signal and fails the last check too.
    if (!ended) {
        kill(recycled, SIGKILL);
        waitpid(recycled, &status, 0);
    }
    EXPECT_TRUE(ended) << allText();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Two notices under one configuration give one mail, and a third after a reread gives the second.
// The count of "@@@" lines shows that the notices arrived even where no mail followed.
TEST_F(MasterControlTest, ASaveLogNoticeMailsOncePerConfiguration) {
    pid_t pid = startServing();
    // The notice has no reply, so each of the two bodies waits out its 1 second.
    std::vector<int> replies = exchange(DAEMON_USER, DisableSavelogCmd, {Body(), Body()}, 1000);
    EXPECT_EQ((std::vector<int>{NO_REPLY, NO_REPLY}), replies);
    ASSERT_TRUE(sink.waitForMessages(1, 10000)) << log.text();
    EXPECT_EQ(2, log.count("@@@ DisableSavelog")) << log.text();
    // The helper's fatal failures would end only the helper; the wrapper makes them end this test
    // as well.
    ASSERT_NO_FATAL_FAILURE(reconfigure(pid));
    ASSERT_TRUE(log.waitForLine("Received SIGHUP", 10000));
    exchange(DAEMON_USER, DisableSavelogCmd, {Body()}, 1000);
    ASSERT_TRUE(sink.waitForMessages(2, 10000)) << log.text();
    EXPECT_EQ(2u, sink.messages().size());
    EXPECT_NE(std::string::npos, sink.messages()[0].body().find("2512-434 There is an error attempting to write to the SAVELOG directory."))
        << sink.messages()[0].body();
    // From another machine: refused before the body.
    exchange(DAEMON_USER, DisableSavelogCmd, {Body()}, 1000, Header(), "hostB");
    // This order is sent after the refused notice, and its line is waited for before counting. The
    // total must stay at 3, two notices before the reread and one after, and the mails at 2.
    EXPECT_EQ(0, order(DAEMON_USER, adminOrder(VERSION)));
    EXPECT_TRUE(waitUntil([&] { return log.count("Got unknown command from") == 1; }, 10000)) << log.text();
    EXPECT_EQ(3, log.count("@@@ DisableSavelog")) << log.text();
    EXPECT_EQ(2u, sink.messages().size());
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

// The codes a peer received, end-of-transmission records left out.
std::vector<int> codesOf(const FakePeer& peer) {
    std::vector<int> codes;
    for (const Received& r : peer.journal())
        if (!r.endOfTransmission()) codes.push_back(r.code);
    return codes;
}

// One order and the codes it must cause at each destination, in order of arrival. The lists are
// exact: an empty one means that nothing may come. classes goes into the order's parameters.
struct RelayCase {
    const char* name;
    int type;
    std::vector<std::string> classes;
    bool no_daemons;  // -n
    std::vector<int> startd, schedd, cm;  // the codes each should receive
};

// Peers stand in for the start daemon and the job-queue daemon at their ports, so that what the
// master relays can be read from their journals.
class MasterRelayTest : public MasterControlTest, public ::testing::WithParamInterface<RelayCase> {
protected:
    MasterRelayTest() : startd(block, "hostA"), schedd(block, "hostA") {}
    FakePeer startd, schedd;
};

// Sends one order and then a flush, waits until the peers have what is expected and compares their
// journals with the case.
TEST_P(MasterRelayTest, ReachesExactlyItsDestinations) {
    const RelayCase& c = GetParam();
    block.addHost("cm");
    FakePeer cm(block, "cm");
    config.set("CENTRAL_MANAGER_LIST", "cm");
    pid_t pid = start(c.no_daemons ? std::vector<std::string>{"-f", "-n"} : std::vector<std::string>{"-f"});
    ASSERT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    // The daemons' ports are taken only now: the start-up checks want them
    // free.
    ASSERT_TRUE(startd.listen(9611));
    ASSERT_TRUE(schedd.listen(9605));
    ASSERT_TRUE(cm.listen(9614));
    // Without running daemons the master relays nothing to them, as the WithoutDaemons cases show,
    // so both must have started before the order is sent.
    if (!c.no_daemons) {
        ASSERT_TRUE(waitUntil([&] { return journalOf("STARTD").find("start pid") != std::string::npos &&
                                           journalOf("SCHEDD").find("start pid") != std::string::npos; },
                              20000));
    }
    EXPECT_EQ(0, order(ADMINISTRATOR, controlRequest(c.type, ADMINISTRATOR_NAME, uidOf(ADMINISTRATOR_NAME),
                                                     c.classes)));
    // A flush afterwards marks the end: once the central manager has it,
    // what the order queued has gone out as well.
    EXPECT_EQ(0, order(ADMINISTRATOR, adminOrder(FLUSH)));
    // The closing flush is expected on top of the case's own codes: the Flush case, which lists
    // one FlushCmd, must therefore see two.
    std::vector<int> cm_codes = c.cm;
    cm_codes.push_back(FlushCmd);
    // For the two daemons it is enough here that as many codes came as expected; the comparisons
    // below then catch a wrong or surplus one and print both lists.
    EXPECT_TRUE(waitUntil([&] {
        return codesOf(cm) == cm_codes && codesOf(startd).size() >= c.startd.size() &&
               codesOf(schedd).size() >= c.schedd.size();
    }, 20000)) << allText();
    EXPECT_EQ(c.startd, codesOf(startd)) << allText();
    EXPECT_EQ(c.schedd, codesOf(schedd));
    EXPECT_EQ(cm_codes, codesOf(cm));
    for (const Received& r : startd.journal())
        if (!r.endOfTransmission()) {
            // 9 is the master's own number as sender of a transaction.
            EXPECT_EQ(9, r.origin);
            // Only the class and capture relays carry the parameters.
            bool carries = r.code == AcctEventCmd || r.code == DrainClassCmd || r.code == ResumeClassCmd;
            EXPECT_EQ(carries, !r.body.empty()) << r.code;
        }
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

// A plain drain or resume reaches the start daemon only, while the dumps go to both daemons. For a
// class drain the first class decides: {"", "small"} is not relayed, {"small", ""} is. The flush
// goes to the central manager and does so even without daemons.
INSTANTIATE_TEST_SUITE_P(
    Types, MasterRelayTest,
    ::testing::Values(
        RelayCase{"Drain", DRAIN, {}, false, {DrainCmd}, {}, {}},
        RelayCase{"DrainStartd", DRAINSTARTD, {}, false, {DrainCmd}, {}, {}},
        RelayCase{"DrainSchedd", DRAINSCHEDD, {}, false, {}, {DrainCmd}, {}},
        RelayCase{"Resume", RESUME, {}, false, {ResumeCmd}, {}, {}},
        RelayCase{"ResumeSchedd", RESUMESCHEDD, {}, false, {}, {ResumeCmd}, {}},
        RelayCase{"DrainClassWithAnEmptyFirstClass", DRAINCLASS, {"", "small"}, false, {}, {}, {}},
        RelayCase{"DrainClass", DRAINCLASS, {"small", ""}, false, {DrainClassCmd}, {}, {}},
        RelayCase{"ResumeClass", RESUMECLASS, {"small"}, false, {ResumeClassCmd}, {}, {}},
        RelayCase{"Capture", CAPTURE, {}, false, {AcctEventCmd}, {}, {}},
        RelayCase{"Suspend", SUSPEND, {}, false, {SuspendCmd}, {}, {}},
        RelayCase{"Flush", FLUSH, {}, false, {}, {}, {FlushCmd}},
        RelayCase{"Dumplogs", DUMPLOGS, {}, false, {DumplogsCmd}, {DumplogsCmd}, {}},
        RelayCase{"Dumplocks", DUMPLOCKS, {}, false, {DumplocksCmd}, {DumplocksCmd}, {}},
        RelayCase{"Version", VERSION, {}, false, {}, {}, {}},
        RelayCase{"DrainWithoutDaemons", DRAIN, {}, true, {}, {}, {}},
        RelayCase{"DumplogsWithoutDaemons", DUMPLOGS, {}, true, {}, {}, {}},
        RelayCase{"FlushWithoutDaemons", FLUSH, {}, true, {}, {}, {FlushCmd}}),
    [](const ::testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.name); });

// The master's own lock dump: written into the log folder while lock
// recording is on, refused as disabled otherwise; the relays go either way.
class MasterLockDumpTest : public MasterControlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MasterLockDumpTest, IsWrittenOnlyWhileLockRecordingIsOn) {
    bool recording = GetParam();
    ASSERT_EQ(0, mkdir(tree.path("logs").c_str(), 0755));
    config.set("LOG_DIRECTORY", tree.path("logs"));
    // This replaces the fixture's flags. D_LOCKLOG turns the recording on, and D_ALWAYS stays in
    // both cases so that the refusal can be read in the log.
    config.set("MASTER_DEBUG", recording ? "D_ALWAYS D_LOCKLOG" : "D_ALWAYS");
    pid_t pid = startServing();
    EXPECT_EQ(0, order(ADMINISTRATOR, adminOrder(DUMPLOCKS)));
    std::string dump = tree.path("logs/MASTER.Locks");
    if (recording) {
        // The content is awaited rather than the file, which may exist before anything has been
        // written to it.
        EXPECT_TRUE(waitUntil([&] { return readWhole(dump).find(" hold ") != std::string::npos; }, 10000))
            << log.text();
    } else {
        EXPECT_TRUE(log.waitForLine("The locking dump is disabled.", 10000)) << log.text();
        // Checked after the refusal has been logged, so an absent file means that none was written
        // and not that it is still to come.
        EXPECT_NE(0, access(dump.c_str(), F_OK));
    }
    EXPECT_EQ(0, log.count("Failed to dump locking trace to file."));
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

// Bool runs the test with false and with true, named Off and On.
INSTANTIATE_TEST_SUITE_P(Recording, MasterLockDumpTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "On" : "Off");
                         });

TEST_F(MasterControlTest, Sigusr2ReachesEachRunningDaemon) {
    pid_t pid = startServing();
    // Both daemons must be up first, since the signal is passed on only to those running.
    ASSERT_TRUE(waitUntil([&] { return journalOf("STARTD").find("start pid") != std::string::npos &&
                                       journalOf("SCHEDD").find("start pid") != std::string::npos; },
                          20000));
    ASSERT_TRUE(programs.signal(pid, SIGUSR2));
    // The number is taken from the platform's header because it differs between architectures; on
    // x86 Linux the text is "signal 12".
    std::string usr2 = "signal " + std::to_string(SIGUSR2);
    EXPECT_TRUE(waitUntil([&] { return journalOf("STARTD").find(usr2) != std::string::npos &&
                                       journalOf("SCHEDD").find(usr2) != std::string::npos; },
                          20000))
        << journalOf("STARTD") << journalOf("SCHEDD");
    // SIGUSR2 ends a process that does not handle it, so the master must still be there afterwards
    // and end with 0 on SIGTERM.
    EXPECT_TRUE(programs.running(pid));
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

}  // namespace
}  // namespace qvharness
