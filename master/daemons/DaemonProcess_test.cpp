// The master's daemon slots on the in-process master, with the test's Env:
// command lines, validation, the watcher's restarts and its limit, the
// runnable set, the group operations and the mails to the administrators.
#include <gtest/gtest.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "MasterFixture.h"
#include "fwork/DaemonNames.h"
#include "support/CapturePrinter.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "WholeFile.h"

namespace qvharness {
namespace {

// The settings' prefix of each slot, in slot order, then the starter's.
const char* const KINDS[] = {"CENTRAL_MANAGER", "SCHEDD", "STARTD", "KBDD", "REGION_MGR", "RESOURCE_MGR", "STARTER"};

// Gives a test seven valid settings groups, so that it changes only what it is about. A setting
// reaches the master in two steps: readParameters makes it the configuration in force, then
// moveDaemons applies that to the slots. Children start and end through env, whose record of
// spawns and signals the tests read back.
class DaemonSlotsTest : public MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here. env then stays null.
        if (IsSkipped() || HasFatalFailure()) return;
        chmod(tree.path("communication").c_str(), 0777);
        // MinusNFillsTheSlotsAndStartsNothing sets the flag and leaves it set; with it a watcher
        // would not start.
        master().NotFlag = 0;
        // Records a former test left (with -n) go first.
        master().terminateDaemons();
        // The timers were made on the system's Env: stopped, then set again
        // on the test's by the configuration.
        master().stopTimers();
        env.reset(new TestEnv());
        // The daemons reread on SIGHUP.
        env->onSignal("/bin/true", SIGHUP, TestEnv::IGNORED);
        // The starter gets a program too, although it has no slot: the start daemon's validation
        // checks it and would refuse the start daemon without it.
        for (const char* kind : KINDS) {
            config.set(kind, "/bin/true");
            config.set(std::string(kind) + "_LOG", logOf(kind));
        }
    }
    void TearDown() override {
        // env is null when SetUp returned early, and then there are no daemons of this test to
        // stop.
        if (env) {
            // Returns once the children have ended, so none is left running when the Env that
            // started it is destroyed.
            master().terminateDaemons();
            master().stopTimers();
            env.reset();
        }
        MasterFixture::TearDown();
    }

    std::string logOf(const std::string& kind) { return tree.log() + "/" + kind + "Log"; }
    // Only the job-queue daemon runs on hostA.
    void onlySchedd() { config.setMachineLines("hostA", {"startd_runs_here = false"}); }
    // Selects by argument 0, the daemon's name. The path would not tell the daemons apart, as
    // SetUp gives them all /bin/true.
    std::vector<TestEnv::Spawn> spawnsOf(const std::string& name) {
        std::vector<TestEnv::Spawn> found;
        for (const TestEnv::Spawn& s : env->spawns())
            if (!s.argv.empty() && s.argv[0] == name) found.push_back(s);
        return found;
    }
    // Waits until `n` children of `name` were spawned; the latest's pid.
    pid_t waitForSpawns(const std::string& name, size_t n) {
        // A fatal assertion cannot be used in a function that returns a value, so a timeout is
        // recorded here and the caller gets -1.
        EXPECT_TRUE(waitUntil([&] { return spawnsOf(name).size() >= n; }, 20000)) << name << " " << n;
        std::vector<TestEnv::Spawn> s = spawnsOf(name);
        // The n-th child, counted from 1, even if more have started since: with n = 1 and three
        // spawns this is still the first one's pid.
        return s.size() >= n ? s[n - 1].pid : -1;
    }
    // Recognises an obituary by the heading above its log lines, so a mail without that heading,
    // such as one from mail_to_admin with 0 lines, is not counted.
    int obituaries() {
        int n = 0;
        for (const FixtureMaster::Mail& m : master().sentMails())
            if (m.body.find("***** The last") != std::string::npos) n++;
        return n;
    }

    std::unique_ptr<TestEnv> env;
};

// One slot with its switches and the exact words its child must get. The comparison includes their
// order, and the order differs: the start daemon has -C before -c, the others have it after.
struct CommandLineCase {
    const char* name;
    int slot;
    bool drained;
    bool core;
    std::vector<std::string> expected;  // after argument 0; "COMM" and "CORE" stand for the folders
};

class DaemonCommandLineTest : public DaemonSlotsTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(DaemonCommandLineTest, EachSlotGetsItsArguments) {
    const CommandLineCase& c = GetParam();
    std::string core = tree.path("cores");
    // KINDS is indexed by the slot number, which is why it has to stay in slot order. For
    // Master::SCHEDD the keyword is SCHEDD_COREDUMP_DIR.
    if (c.core) config.set(std::string(KINDS[c.slot]) + "_COREDUMP_DIR", core);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // Set in each case, to 0 as well, so that a drained case does not carry over to the next one.
    master().drain_startd = c.drained ? 1 : 0;
    // The record is in no slot and has no watcher. The test does the watcher's work itself, which
    // keeps it to a single spawn with no restart after the child's end.
    DaemonProcess* record = DaemonProcess::allocateDaemonProcess(c.slot);
    ASSERT_NE(nullptr, record);
    // The only reference to this record; the rel_ref at the end gives it back.
    record->get_ref("test");
    // Has to come before spawn: it is validate that loads the program, log and folders from the
    // configuration into the new record.
    ASSERT_EQ(1, record->validate());
    int pid = record->spawn();
    ASSERT_GT(pid, 0);
    std::vector<TestEnv::Spawn> spawns = env->spawns();
    ASSERT_EQ(1u, spawns.size());
    EXPECT_EQ("/bin/true", spawns[0].path);
    std::vector<std::string> expected = {record->name().c_str()};
    // Replaces the two placeholders by this run's folders, which a static table cannot know.
    // {"-f", "-c", "COMM"} becomes the daemon's name, -f, -c and the path of the communication
    // folder.
    for (const std::string& word : c.expected)
        expected.push_back(word == "COMM" ? tree.path("communication") : word == "CORE" ? core : word);
    EXPECT_EQ(expected, spawns[0].argv);
    // Ends the child by hand. waitForEnd then makes sure that the record is given up only when no
    // child of it runs.
    EXPECT_TRUE(env->exitChild(pid, 0));
    record->waitForEnd();
    record->rel_ref("test");
}

// KbddDrainedIgnored shows that draining concerns the start daemon alone: the flag is set, yet no
// -d is expected.
INSTANTIATE_TEST_SUITE_P(
    Slots, DaemonCommandLineTest,
    ::testing::Values(
        CommandLineCase{"CentralManager", Master::CM, false, false, {"-f", "-c", "COMM"}},
        CommandLineCase{"ScheddWithCore", Master::SCHEDD, false, true, {"-f", "-c", "COMM", "-C", "CORE"}},
        CommandLineCase{"KbddDrainedIgnored", Master::KBDD, true, false, {"-f", "-c", "COMM"}},
        CommandLineCase{"RegionManagerWithCore", Master::REGMGR, false, true, {"-f", "-c", "COMM", "-C", "CORE"}},
        CommandLineCase{"ResourceManager", Master::RESD, false, false, {"-f", "-c", "COMM"}},
        CommandLineCase{"Startd", Master::STARTD, false, false, {"-f", "-c", "COMM"}},
        CommandLineCase{"StartdWithCore", Master::STARTD, false, true, {"-f", "-C", "CORE", "-c", "COMM"}},
        CommandLineCase{"StartdDrained", Master::STARTD, true, false, {"-f", "-d", "-c", "COMM"}},
        CommandLineCase{"StartdDrainedWithCore", Master::STARTD, true, true,
                        {"-f", "-d", "-C", "CORE", "-c", "COMM"}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
// The signals the Env sent to `pid`.
int signalsTo(TestEnv& env, pid_t pid, int sig) {
    int n = 0;
    // An entry reads as the pid, a blank and the signal number. The whole text is compared, so
    // looking for "12 1" does not also count "12 15".
    for (const std::string& what : env.journal().whats("signal"))
        if (what == std::to_string(pid) + " " + std::to_string(sig)) n++;
    return n;
}

// One keyword spoiled after SetUp has made them all valid, so the refusal can only come from that
// keyword. The message is the part of the log line that has to appear.
struct ValidationCase {
    const char* name;
    int slot;
    const char* keyword;  // set to `value`
    const char* value;
    const char* message;
};

class DaemonValidationTest : public DaemonSlotsTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(DaemonValidationTest, ARecordThatCannotRunIsRefused) {
    const ValidationCase& c = GetParam();
    config.set(c.keyword, c.value);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    CapturedDefault captured(D_ALWAYS);
    DaemonProcess* record = DaemonProcess::allocateDaemonProcess(c.slot);
    record->get_ref("test");
    EXPECT_EQ(-1, record->validate());
    // Exactly one line: the refusal has to be reported, and not twice.
    EXPECT_EQ(1, captured.log().count(c.message)) << captured.log().all();
    record->rel_ref("test");
}

// In StarterMissing the slot and the keyword differ on purpose. The start daemon's own program is
// fine, and its record is refused because of the starter's.
INSTANTIATE_TEST_SUITE_P(
    Settings, DaemonValidationTest,
    ::testing::Values(
        ValidationCase{"NoProgram", Master::SCHEDD, "SCHEDD", "", "Quivr_schedd not specified in config file."},
        ValidationCase{"NotExecutable", Master::RESD, "RESOURCE_MGR", "/etc/passwd",
                       "Quivr_resource_mgr=/etc/passwd: cannot execute. accessx rc = -1"},
        ValidationCase{"NoLog", Master::KBDD, "KBDD_LOG", "", "Quivr_kbdd log not specified in config file."},
        ValidationCase{"StarterMissing", Master::STARTD, "STARTER", "/nonexistent/starter",
                       "Quivr_starter=/nonexistent/starter: cannot execute."}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

// Tries the values just outside the range at both ends: MAX_DAEMON_COUNT is one past the last
// slot, -1 one before the first.
TEST_F(DaemonSlotsTest, OnlyTheSixSlotsHaveRecords) {
    EXPECT_EQ(nullptr, DaemonProcess::allocateDaemonProcess(Master::MAX_DAEMON_COUNT));
    EXPECT_EQ(nullptr, DaemonProcess::allocateDaemonProcess(-1));
}

TEST_F(DaemonSlotsTest, MinusNFillsTheSlotsAndStartsNothing) {
    master().NotFlag = 1;
    ASSERT_NO_FATAL_FAILURE(readParameters());
    CapturedDefault captured(D_ALWAYS);
    master().moveDaemons();
    EXPECT_NE(nullptr, master().daemonInSlot(Master::SCHEDD));
    EXPECT_NE(nullptr, master().daemonInSlot(Master::STARTD));
    EXPECT_TRUE(env->spawns().empty());
    // Two lines, because the default machine runs the job-queue and the start daemon, and both are
    // configured as /bin/true.
    EXPECT_EQ(2, captured.log().count("NOT Starting \"/bin/true\" because the -n option was specified."))
        << captured.log().all();
    // Must return although these records never had a child: waiting for the end of a record with
    // no child does not block.
    master().terminateDaemons();
    EXPECT_EQ(nullptr, master().daemonInSlot(Master::SCHEDD));
}

// One series of deaths and what must follow from it. The spawns include the first start, so they
// are one more than the restarts.
struct RestartCase {
    const char* name;
    int per_hour;
    int deaths;
    bool advance_between;  // one RestartInterval passes after each death
    int signal;            // 0: the child exits with 1
    int spawns;            // children started in all
    int obituaries;
    bool exceeded;         // the limit was reached: mail and shutdown with 1
};

class DaemonRestartTest : public DaemonSlotsTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(DaemonRestartTest, TheWatcherRestartsWithinTheLimit) {
    const RestartCase& c = GetParam();
    onlySchedd();
    config.set("RESTARTS_PER_HOUR", std::to_string(c.per_hour));
    ASSERT_NO_FATAL_FAILURE(readParameters());
    CapturedDefault captured(D_ALWAYS);
    master().moveDaemons();
    for (int death = 1; death <= c.deaths; death++) {
        // Child number `death` is the one to end next. Waiting for it also shows that the watcher
        // has got over the death before.
        pid_t pid = waitForSpawns(scheddName, death);
        ASSERT_GT(pid, 0);
        if (c.signal) EXPECT_TRUE(env->killChild(pid, c.signal));
        else EXPECT_TRUE(env->exitChild(pid, 1));
        if (c.advance_between) {
            // The watcher has restarted (and counted) before the timer runs.
            waitForSpawns(scheddName, death + 1);
            // One interval makes the timer lower the count by one. After a single death it goes
            // from 1 back to 0, so a limit of 2 is not reached however many deaths follow.
            EXPECT_TRUE(env->advance(master().restartInterval()));
        }
    }
    if (c.exceeded) {
        EXPECT_EQ(1, master().waitForShutdowns(1, 20000));
        EXPECT_EQ(1, master().recordedRc());
        EXPECT_EQ(1, captured.log().count("Quivr_schedd daemon exceeded Restarts_Per_Hour")) << captured.log().all();
        // The limit's mail is the last one. An obituary may come before it, as in NoneAllowed,
        // where the first death sends one and also exceeds the limit.
        std::vector<FixtureMaster::Mail> mails = master().sentMails();
        ASSERT_FALSE(mails.empty());
        EXPECT_NE(std::string::npos, mails.back().body.find("HELP!\n\nThe Quivr_master Daemon on [hostA] has exceeded " +
                                                           std::to_string(c.per_hour) +
                                                           " restarts/hour for [Quivr_schedd]\n"
                                                           "Quiverstack will be terminated.\n"))
            << mails.back().body;
    } else {
        // Waits for the restart after the last death. Without this the stop could overtake the
        // watcher, and the spawn count below would come out one short.
        waitForSpawns(scheddName, c.spawns);
        master().terminateDaemons();
        // Nothing is expected here, so the wait is kept short: it passes in full whenever the test
        // succeeds.
        EXPECT_EQ(0, master().waitForShutdowns(1, 50));
    }
    EXPECT_EQ((size_t)c.spawns, spawnsOf(scheddName).size());
    EXPECT_EQ(c.obituaries, obituaries());
    // Every death is logged, the one past the limit too.
    EXPECT_EQ(c.deaths, captured.log().count("attempting to restart")) << captured.log().all();
}

// The spawns follow from one start plus the restarts: ThreeDeathsOfTwo has 1 + 2 = 3,
// OnePerInterval 1 + 4 = 5, and NoneAllowed just the first 1.
INSTANTIATE_TEST_SUITE_P(
    Limits, DaemonRestartTest,
    ::testing::Values(
        // The third death within one period ends the watcher after two
        // restarts; only the first death, with no restart counted, mails.
        RestartCase{"ThreeDeathsOfTwo", 2, 3, false, 0, 3, 1, true},
        RestartCase{"NoneAllowed", 0, 1, false, 0, 1, 1, true},
        // A restart regained after each death: never the limit, and each
        // death finds the count back at 0.
        RestartCase{"OnePerInterval", 2, 4, true, 0, 5, 4, false},
        // Killed by SIGKILL: restarted and counted, no obituary.
        RestartCase{"Sigkill", 2, 1, false, SIGKILL, 2, 0, false},
        RestartCase{"SignalObituary", 2, 1, false, SIGSEGV, 2, 1, false}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

TEST_F(DaemonSlotsTest, ADaemonStoppedWhileItRunsIsNotRestarted) {
    onlySchedd();
    ASSERT_NO_FATAL_FAILURE(readParameters());
    CapturedDefault captured(D_ALWAYS);
    master().moveDaemons();
    pid_t pid = waitForSpawns(scheddName, 1);
    master().terminateDaemons();
    // Can be checked at once, without polling, because terminateDaemons waits for the child before
    // it returns.
    EXPECT_FALSE(env->running(pid));
    EXPECT_EQ(nullptr, master().daemonInSlot(Master::SCHEDD));
    EXPECT_EQ(0, captured.log().count("attempting to restart"));
    EXPECT_EQ(0, master().waitForShutdowns(1, 50));
    EXPECT_EQ(0, obituaries());
    EXPECT_EQ(1u, spawnsOf(scheddName).size());
}

// Takes one daemon through three deaths: the first sends an obituary, the second none because a
// restart is counted, and the third one again after the count has been lowered to 0.
TEST_F(DaemonSlotsTest, TheObituaryCarriesTheDeathAndTheLogsLastLines) {
    onlySchedd();
    config.set("OBITUARY_LOG_LENGTH", "3");
    std::string log = logOf("SCHEDD");
    ASSERT_TRUE(writeWhole(log, "one\ntwo\nthree\nfour\nfive\n"));
    // A link planted where a copy of the tail might go is never followed.
    std::string planted = tree.path("planted");
    ASSERT_TRUE(writeWhole(planted, "kept\n"));
    ASSERT_EQ(0, symlink(planted.c_str(), (log + ".temp").c_str()));
    ASSERT_NO_FATAL_FAILURE(readParameters());
    master().moveDaemons();
    EXPECT_TRUE(env->exitChild(waitForSpawns(scheddName, 1), 3));
    ASSERT_TRUE(waitUntil([&] { return master().sentMails().size() == 1; }, 20000));
    FixtureMaster::Mail mail = master().sentMails()[0];
    struct passwd* me = getpwuid(geteuid());
    // The expected recipient is the login name of the account the test runs under, followed by a
    // blank.
    EXPECT_EQ(std::string(me->pw_name) + " ", mail.recipients);
    // Compares only the 19 characters of "Quiverstack Problem"; what follows in the subject is
    // left open.
    EXPECT_EQ("Quiverstack Problem", mail.subject.substr(0, 19));
    // The newlines at the end of the body are cut off and two put back, so the comparison does not
    // depend on how many blank lines the mail ends with.
    EXPECT_EQ("\"Quivr_schedd (configured as /bin/true)\" on \"hostA\" exited with status 3.\n\n"
              "***** The last 3 lines of the \"Quivr_schedd\" logfile follow: *****\n\n"
              "three\nfour\nfive\n"
              "\n ***** End of the last 3 lines of the \"Quivr_schedd\" logfile *****\n\n",
              mail.body.substr(0, mail.body.find_last_not_of('\n') + 1) + "\n\n");
    EXPECT_EQ("kept\n", readWhole(planted));
    EXPECT_FALSE(fileExists(log + ".temp1"));

    // The log gone: the mail says so and still goes.
    unlink(log.c_str());
    EXPECT_TRUE(env->killChild(waitForSpawns(scheddName, 2), SIGSEGV));
    // The watcher reports a death before it starts the next child. Once the third child exists, a
    // mail for the second death would already have been sent.
    waitForSpawns(scheddName, 3);
    // A second death with a restart counted sends none.
    EXPECT_EQ(1u, master().sentMails().size());
    // Two restarts are counted by now, for the second and third child, so it takes two decrements
    // to reach 0, where a death is mailed again.
    master().decrementRestartCounts();
    master().decrementRestartCounts();
    EXPECT_TRUE(env->killChild(waitForSpawns(scheddName, 3), SIGSEGV));
    ASSERT_TRUE(waitUntil([&] { return master().sentMails().size() == 2; }, 20000));
    mail = master().sentMails()[1];
    // Signal 11 is SIGSEGV. The text has to stand at the very start of the body, and unlike the
    // one for an exit it does not name the configured program.
    EXPECT_EQ(0u, mail.body.find("\"Quivr_schedd\" on \"hostA\" died due to signal 11\n\n")) << mail.body;
    EXPECT_NE(std::string::npos, mail.body.find("Can't open " + log + "\n")) << mail.body;
}

// The last argument of mail_to_admin is the number of log lines to append; 0 leaves out the lines
// and their heading.
TEST_F(DaemonSlotsTest, TheGeneralMailCarriesTheMastersLogOnlyWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(readParameters());
    std::string text;
    for (int i = 1; i <= 30; i++) text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(writeWhole(log.path, text));
    // A link planted where a copy of the tail might go is never followed.
    std::string planted = tree.path("planted");
    ASSERT_TRUE(writeWhole(planted, "kept\n"));
    ASSERT_EQ(0, symlink(planted.c_str(), (log.path + ".temp1").c_str()));
    master().mail_to_admin("Subject", "Body", 0);
    master().mail_to_admin("Subject", "Body", 20);
    std::vector<FixtureMaster::Mail> mails = master().sentMails();
    ASSERT_EQ(2u, mails.size());
    EXPECT_EQ("Subject", mails[0].subject);
    EXPECT_EQ("Body\n\n", mails[0].body.substr(0, mails[0].body.find_last_not_of('\n') + 1) + "\n\n");
    std::string tail;
    // The last 20 of 30 lines are 11 to 30.
    for (int i = 11; i <= 30; i++) tail += "line " + std::to_string(i) + "\n";
    // Here the headings name the log by its path, where an obituary names the daemon.
    EXPECT_EQ("Body\n\n***** The last 20 lines of the \"" + log.path + "\" logfile follow: *****\n\n" + tail +
                  "\n ***** End of the last 20 lines of the \"" + log.path + "\"  *****\n\n",
              mails[1].body.substr(0, mails[1].body.find_last_not_of('\n') + 1) + "\n\n");
    EXPECT_EQ("kept\n", readWhole(planted));

    // A master log that is itself a planted link is not read through it.
    std::string secret = tree.path("secret");
    ASSERT_TRUE(writeWhole(secret, "secret line\n"));
    std::string link = tree.log() + "/linked.log";
    ASSERT_EQ(0, symlink(secret.c_str(), link.c_str()));
    config.set("MASTER_LOG", link);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    master().mail_to_admin("Subject", "Body", 5);
    mails = master().sentMails();
    ASSERT_EQ(3u, mails.size());
    // The mail still goes, with a note in place of the lines, as it does for a log that is gone.
    EXPECT_NE(std::string::npos, mails[2].body.find("Can't open " + link + "\n")) << mails[2].body;
    EXPECT_EQ(std::string::npos, mails[2].body.find("secret line")) << mails[2].body;
    EXPECT_EQ("secret line\n", readWhole(secret));
}

// Settings and machine lines put on top of the fixture's, with the flag expected in each slot.
struct RunnableCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> machine_lines;
    std::vector<int> expected;  // CM, SCHEDD, STARTD, KBDD, REGMGR, RESD
};

class RunnableDaemonsTest : public DaemonSlotsTest, public ::testing::WithParamInterface<RunnableCase> {};

TEST_P(RunnableDaemonsTest, TheConfigurationDecidesTheSlots) {
    const RunnableCase& c = GetParam();
    for (const auto& s : c.settings) config.set(s.first, s.second);
    if (!c.machine_lines.empty()) config.setMachineLines("hostA", c.machine_lines);
    // Both regions exist in each case, but matter only to a machine whose own lines name one. That
    // is why Defaults expects no region manager although east lists hostA.
    config.addStanza("east", {"type = region", "region_mgr_list = hostA"});
    config.addStanza("west", {"type = region", "region_mgr_list = hostB hostA"});
    ASSERT_NO_FATAL_FAILURE(readParameters());
    SimpleVector<int> runnable(Master::MAX_DAEMON_COUNT, 1);
    // 7 is a value the function never stores, so a slot it failed to set would show up in the
    // comparison.
    for (int i = 0; i < Master::MAX_DAEMON_COUNT; i++) runnable[i] = 7;
    master().runnableDaemons(runnable);
    std::vector<int> got;
    for (int i = 0; i < Master::MAX_DAEMON_COUNT; i++) got.push_back(runnable[i]);
    EXPECT_EQ(c.expected, got);
}

// The pairs of cases with first and second show that only the first name of a list counts: "hostB
// hostA" does not start the central manager on hostA, "hostA hostB" does.
INSTANTIATE_TEST_SUITE_P(
    Sets, RunnableDaemonsTest,
    ::testing::Values(
        RunnableCase{"Defaults", {}, {}, {0, 1, 1, 0, 0, 0}},
        RunnableCase{"SecondCentralManager", {{"CENTRAL_MANAGER_LIST", "hostB hostA"}}, {}, {0, 1, 1, 0, 0, 0}},
        RunnableCase{"FirstCentralManager", {{"CENTRAL_MANAGER_LIST", "hostA hostB"}}, {}, {1, 1, 1, 0, 0, 0}},
        RunnableCase{"FirstResourceManager", {{"RESOURCE_MGR_LIST", "hostA"}}, {}, {0, 1, 1, 0, 0, 1}},
        RunnableCase{"KeyboardDaemon", {{"KBDD_ENABLED", "true"}}, {}, {0, 1, 1, 1, 0, 0}},
        RunnableCase{"NoDaemonsOfTheMachine", {}, {"schedd_runs_here = false", "startd_runs_here = false"},
                     {0, 0, 0, 0, 0, 0}},
        RunnableCase{"FirstOfTheRegion", {}, {"region = east"}, {0, 1, 1, 0, 1, 0}},
        RunnableCase{"SecondOfTheRegion", {}, {"region = west"}, {0, 1, 1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<RunnableCase>& info) { return std::string(info.param.name); });

// Two rereads of a running master: the first drops one daemon and keeps the other, the second
// leaves the kept one without a program.
TEST_F(DaemonSlotsTest, ARereadStopsWhatNoLongerBelongsAndRefusesWhatCannotRun) {
    ASSERT_NO_FATAL_FAILURE(readParameters());
    master().moveDaemons();
    pid_t schedd = waitForSpawns(scheddName, 1);
    pid_t startd = waitForSpawns(startdName, 1);

    // The start daemon no longer belongs here: stopped and waited for; the
    // job-queue daemon rereads.
    config.setMachineLines("hostA", {"startd_runs_here = false"});
    ASSERT_NO_FATAL_FAILURE(readParameters());
    master().moveDaemons();
    EXPECT_FALSE(env->running(startd));
    EXPECT_EQ(nullptr, master().daemonInSlot(Master::STARTD));
    EXPECT_TRUE(env->running(schedd));
    // The child outlives this signal only because SetUp made /bin/true ignore SIGHUP in the Env.
    EXPECT_EQ(1, signalsTo(*env, schedd, SIGHUP));
    EXPECT_EQ(0, master().waitForShutdowns(1, 50));

    // The job-queue daemon's program gone: no SIGHUP, the master shuts down.
    config.set("SCHEDD", "");
    ASSERT_NO_FATAL_FAILURE(readParameters());
    CapturedDefault captured(D_ALWAYS);
    master().moveDaemons();
    // moveDaemons writes this line when a slot's validation gave -1, just before it starts the
    // shutdown.
    EXPECT_EQ(1, captured.log().count("Quiverstack will be terminated.")) << captured.log().all();
    EXPECT_EQ(1, master().waitForShutdowns(1, 20000));
    EXPECT_EQ(1, master().recordedRc());
    // Still the one signal from the first reread: a record that fails validation is not told to
    // reread.
    EXPECT_EQ(1, signalsTo(*env, schedd, SIGHUP));
}

}  // namespace
}  // namespace qvharness
