// The file system monitor: the hysteresis of one threshold, and on the
// in-process master with the test's Env (statfs scripted per path, the
// clock moved by the test) the monitors a configuration builds, their
// passes, mails, drains and shutdown, and their replacement at a reread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "FileSystemIntervalTimer.h"
#include "FileSystemMonitor.h"
#include "MasterFixture.h"
#include "Threshhold.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "support/CapturePrinter.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "thread/Thread.h"

namespace qvharness {
namespace {

// Records which action each check ran: 'L', 'H' or '-'.
class RecordedThreshhold : public Threshhold {
public:
    // Only the numbers and the two overridden actions matter to this test; the name and unit are
    // there because the base class takes them.
    RecordedThreshhold(int64_t lower, int64_t upper) : Threshhold("File System Size", "B", lower, upper, nullptr) {}
    void lowAction(string&) override { acted = 'L'; }
    void highAction(string&) override { acted = 'H'; }
    char acted = '-';
};

// One sequence of values fed to a single threshold. The order matters, since whether a value fires
// depends on the crossings before it.
struct HysteresisCase {
    const char* name;
    int64_t lower, upper;
    std::vector<int64_t> values;
    const char* actions;  // one per value
};

TEST(ThreshholdTest, FiresOncePerCrossingAndNeverOnEquality) {
    const int64_t TB = int64_t(1) << 40;
    // With limits 100 and 200, the values 99, 200, 201, 99 give L, nothing, H, L: equality fires
    // neither action. After a fall to 50, a second 50 is silent because the threshold is already
    // low, and only 250 fires H. A threshold that starts at 500 has not fallen, so it reports no
    // recovery. The last case needs 64 bits: TB - 1 fires L, and 3 TB, above the upper 2 TB, fires
    // H.
    const HysteresisCase cases[] = {
        {"a first value equal to the lower one, then one less", 100, 200, {100, 99}, "-L"},
        {"equal to the upper value, above it, below the lower again", 100, 200, {99, 200, 201, 99}, "L-HL"},
        {"between the limits after a fall", 100, 200, {50, 150, 199, 200, 120, 50, 250}, "L-----H"},
        {"starting above and never below the lower value", 100, 200, {500, 300, 101, 100, 150, 500}, "------"},
        {"a negative lower value", -1, 200, {0, 0, 500, 0}, "----"},
        {"terabytes falling below 2^40", TB, 2 * TB, {5 * TB, 3 * TB, TB - 1, 3 * TB}, "--LH"},
    };
    for (const HysteresisCase& c : cases) {
        RecordedThreshhold t(c.lower, c.upper);
        std::string seen;
        string msg("fs");
        for (int64_t v : c.values) {
            // Cleared before each value, otherwise an action from an earlier value would be
            // counted again for a silent one.
            t.acted = '-';
            t.check(v, msg);
            seen += t.acted;
            // The current value follows every check, including those that run no action.
            EXPECT_EQ(v, t.currentValue()) << c.name;
        }
        EXPECT_EQ(c.actions, seen) << c.name;
    }
}

// The scripted block size. It makes the free block count a number of KiB, and a limit written as
// 1000 * BLOCK equals 1000 free blocks.
const int BLOCK = 1024;
// 300000 milliseconds. Moving the test's clock by this much brings one pass in the tests that
// leave the interval setting alone.
const int PASS_MS = 5 * 60000;
// An ordinary type for the scripted answers: it differs from UNLIMITED_INODES_TYPE, so a directory
// gets an inode monitor as well as a size monitor.
const int EXT_TYPE = 0xEF53;

// Each test scripts statfs, calls readParameters, which builds the timer and makes the first pass
// on the calling thread, then changes the answers and moves the clock for later passes. Answers
// set before readParameters are what the first pass sees; answers set after it wait for the next
// one.
class FsMonitorTest : public MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        // A test that stops here leaves env null, which is how TearDown knows that there is
        // nothing of this fixture to undo.
        if (IsSkipped() || HasFatalFailure()) return;
        // Records and timers an earlier test left were made on the system's
        // Env.
        master().terminateDaemons();
        dropTimer();
        master().stopTimers();
        env.reset(new TestEnv());
        // Kept because a test may put another machine in its place; TearDown sets this one back.
        local_machine = NetProcess::localMachine();
        config.set("LOG_DIRECTORY", logDir());
        // 100000 KiB and 100000 inodes lie above every limit the tests set, so a first pass fires
        // nothing unless a test scripts less.
        answer(logDir(), 100000, 100000);
    }
    void TearDown() override {
        if (env) {
            // The pointer is static and one test aims it at a local variable, so it is reset even
            // when that test ends early on a failed assertion.
            FileSystemIntervalTimer::destroyThreadAttrs = &Thread::default_attrs;
            dropTimer();
            master().terminateDaemons();
            master().stopTimers();
            // A replaced timer is deleted on a thread of its own. The wait lets that thread finish
            // with its monitors before the Env they were made under goes away.
            EXPECT_TRUE(waitUntil([] { return FileSystemMonitor::liveMonitors() == 0; }, 20000));
            env.reset();
            NetProcess::setLocalMachine(local_machine);
        }
        MasterFixture::TearDown();
    }

    static void dropTimer() {
        // A plain delete is enough here: the destructor stops the period and waits for a pass
        // under way. A null timer is fine too, and the pointer is cleared so that a second call
        // does nothing.
        delete master().fs_timer;
        master().fs_timer = nullptr;
    }
    std::string logDir() { return tree.log(); }
    // Spool and execute folders, on the file system of `id`.
    void spoolAndExecute(int id = 1) {
        // Both folders answer with the same identity. With the default id of 1 they share the log
        // folder's monitors; any other id would give them a pair of their own.
        config.set("SPOOL", tree.path("spool"));
        config.set("EXECUTE", tree.path("execute"));
        answer(tree.path("spool"), 100000, 100000, EXT_TYPE, id);
        answer(tree.path("execute"), 100000, 100000, EXT_TYPE, id);
    }
    // statfs of `path`: blocks of 1 KiB free, inodes free, the file
    // system's type and first identity word.
    void answer(const std::string& path, unsigned long long free_kib, unsigned long long inodes, long type = EXT_TYPE,
                int id = 1) {
        // The second identity word is fixed at 2, so `id` alone decides which paths lie on one
        // file system. An id of 1 appears in the mails as "1 2".
        env->fileCalls().answerStatfs(path, {BLOCK, free_kib, inodes, type, {id, 2}});
    }
    std::vector<FixtureMaster::Mail> mails() { return master().sentMails(); }
    std::vector<std::string> subjects() {
        std::vector<std::string> all;
        for (const FixtureMaster::Mail& m : mails()) all.push_back(m.subject);
        return all;
    }
    std::vector<std::string> directoriesOf(int monitor) {
        std::vector<std::string> dirs;
        // The order is that in which the directories were added. The first is the one whose statfs
        // answer the monitor uses.
        Vector<string>& d = master().fs_timer->monitor(monitor)->directories();
        for (int i = 0; i < d.size(); i++) dirs.push_back(d[i].c_str());
        return dirs;
    }

    std::unique_ptr<TestEnv> env;
    Machine* local_machine = nullptr;
};

// The codes a peer received, end-of-transmission records left out.
std::vector<int> codesOf(const FakePeer& peer) {
    std::vector<int> codes;
    // The journal is kept from the start of the test, so later comparisons list the earlier
    // commands again.
    for (const Received& r : peer.journal())
        if (!r.endOfTransmission()) codes.push_back(r.code);
    return codes;
}

TEST_F(FsMonitorTest, DirectoriesOnOneFileSystemShareOneSuspendThatDrainsAndStopsTheLog) {
    spoolAndExecute();
    // The limits are 1000 and 2000 KiB, which is 1024000 and 2048000 bytes. The test goes to 600
    // KiB and then to 2001 KiB, one block above the upper limit.
    config.set("FILESYSTEM_SUSPEND_LOW", std::to_string(1000 * BLOCK));
    config.set("FILESYSTEM_SUSPEND_HIGH", std::to_string(2000 * BLOCK));
    FakePeer startd(block, "hostA"), schedd(block, "hostA");
    // Both peers acknowledge the log command, which each of them receives after its drain and
    // again after its resume.
    for (FakePeer* peer : {&startd, &schedd}) peer->answer(ControlLogCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(startd.listen(9611));
    ASSERT_TRUE(schedd.listen(9605));

    // The slots are filled and nothing is started; the relays then go out.
    master().NotFlag = 1;
    // Set up before the configuration is read, because the lines about created and found monitors
    // are written during that reading.
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    master().moveDaemons();
    master().NotFlag = 0;
    ASSERT_NE(nullptr, master().daemonInSlot(Master::SCHEDD));
    ASSERT_NE(nullptr, master().daemonInSlot(Master::STARTD));
    // The machine's own daemon queues, as a start makes them.
    master().installHostMap();
    // Points the process at hostA for this test only; TearDown restores the machine that SetUp
    // saved.
    NetProcess::setLocalMachine(Machine::get_machine("hostA"));
    ASSERT_NE(nullptr, master().fs_timer);
    // One size monitor and one inode monitor for all three directories, since they answer with the
    // same identity.
    ASSERT_EQ(2, master().fs_timer->monitorCount());
    std::vector<std::string> three = {logDir(), tree.path("spool"), tree.path("execute")};
    EXPECT_EQ(three, directoriesOf(0));
    EXPECT_EQ(three, directoriesOf(1));
    // Only the log folder creates monitors. Spool and execute come later, match its identity and
    // are added to what exists.
    for (const char* line : {"Create filesystem object for log files\n", "Create inode object for log files\n",
                             "Found existing filesystem object for spool\n", "Found existing inode object for spool\n",
                             "Found existing filesystem object for executable files\n",
                             "Found existing inode object for executable files\n"})
        EXPECT_EQ(1, captured.log().count(line)) << line << captured.log().all();
    // The suspend threshold is second in the list, so the first result is passed over. The cast
    // gives null if another kind stands there, and the assertion then stops the test before the
    // flags are read.
    UiList<Threshhold>::cursor_t at = 0;
    master().fs_timer->monitor(0)->threshholds().next(at);
    auto* suspend = dynamic_cast<SuspendThreshhold*>(master().fs_timer->monitor(0)->threshholds().next(at));
    ASSERT_NE(nullptr, suspend);
    // The flags come from the directories found on the file system: log, spool and execute bring
    // in the logs, the schedd and the startd. They decide what a suspension stops.
    EXPECT_EQ(unsigned(SuspendThreshhold::LOGS | SuspendThreshhold::SCHEDD | SuspendThreshhold::STARTD),
              suspend->flags());
    EXPECT_TRUE(mails().empty());

    // Only the log folder's answer changes. That is enough, because the shared monitor asks its
    // first directory alone: 600 KiB is below the lower 1000.
    answer(logDir(), 600, 100000);
    ASSERT_TRUE(env->advance(PASS_MS));
    // Waits for both peers, since the commands reach them separately from the pass that advance
    // brings about.
    EXPECT_TRUE(waitUntil([&] { return codesOf(startd).size() >= 2 && codesOf(schedd).size() >= 2; }, 20000));
    EXPECT_EQ((std::vector<int>{DrainCmd, ControlLogCmd}), codesOf(startd));
    EXPECT_EQ((std::vector<int>{DrainCmd, ControlLogCmd}), codesOf(schedd));
    std::string description = "Filesystem ID = 1 2\nDirectory(ies) =" + three[0] + ", " + three[1] + ", " + three[2];
    // 1024000 bytes are shown as 1000.0 KB, because the unit changes at 1024: 1000 KiB is still
    // less than one MB.
    std::string suspended = description +
                            "\nFile System Size has fallen below the specified lower Suspend threshhold of 1000.0 KB"
                            "\nit is currently at 600.0 KB\nQuiverstack logs are being stopped"
                            "\nSchedd is being drained\nStartd is being drained";
    ASSERT_EQ(1u, mails().size());
    EXPECT_EQ("Quiverstack suspended", mails()[0].subject);
    // Finding the text at position 0 checks the start of the body and leaves room for whatever the
    // mail adds after it.
    EXPECT_EQ(0u, mails()[0].body.find(suspended)) << mails()[0].body;
    // The line is written, then the log stops.
    EXPECT_EQ(1, captured.log().count(suspended + "\n"));
    // The reference taken here is given back by rel_ref at the end, so the printer can be asked
    // again after the recovery.
    Printer* printer = Printer::getDefPrinter();
    EXPECT_FALSE(printer->printEnabled());

    // Recovery needs a value above the upper limit, and 2001 is the smallest whole number of
    // blocks that is. Both 2000 and 2001 KiB round to 2.0 MB, which is why the mail shows the same
    // figure twice.
    answer(logDir(), 2001, 100000);
    ASSERT_TRUE(env->advance(PASS_MS));
    // Four commands in all: the drain and log command of the suspension stay in the journal,
    // followed by the resume and another log command.
    EXPECT_TRUE(waitUntil([&] { return codesOf(startd).size() >= 4 && codesOf(schedd).size() >= 4; }, 20000));
    EXPECT_EQ((std::vector<int>{DrainCmd, ControlLogCmd, ResumeCmd, ControlLogCmd}), codesOf(startd));
    EXPECT_EQ((std::vector<int>{DrainCmd, ControlLogCmd, ResumeCmd, ControlLogCmd}), codesOf(schedd));
    ASSERT_EQ(2u, mails().size());
    EXPECT_EQ("Quiverstack resumed", mails()[1].subject);
    EXPECT_EQ(0u, mails()[1].body.find(description +
                                       "\nFile System Size has risen above the upper Suspend threshhold of 2.0 MB"
                                       "\nit is currently at 2.0 MB\nQuiverstack logs are being resumed"
                                       "\nSchedd is being resumed\nStartd is being resumed"))
        << mails()[1].body;
    EXPECT_TRUE(printer->printEnabled());
    printer->rel_ref();
}

TEST_F(FsMonitorTest, AFirstPassBelowEveryLowerValueTerminatesFirstAndEndsWithOne) {
    // Scripted before the configuration is read, so the first pass already finds 500 KiB against
    // lower limits of 1024 KiB. The clock is not moved in this test.
    answer(logDir(), 500, 100000);
    for (const char* kind : {"NOTIFY", "SUSPEND", "TERMINATE"}) {
        config.set(std::string("FILESYSTEM_") + kind + "_LOW", std::to_string(1024 * BLOCK));
        config.set(std::string("FILESYSTEM_") + kind + "_HIGH", std::to_string(2048 * BLOCK));
    }
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // The shutdown is waited for before its return code is read, as it need not be over when
    // readParameters returns.
    EXPECT_EQ(1, master().waitForShutdowns(1, 20000));
    EXPECT_EQ(1, master().recordedRc());
    // The mails follow the order of the thresholds in the list: terminate, suspend, notify.
    // Termination does not keep the other two from acting in the same pass.
    ASSERT_EQ((std::vector<std::string>{"Quiverstack terminated", "Quiverstack suspended", "File System Size Low"}),
              subjects());
    std::string description = "Filesystem ID = 1 2\nDirectory(ies) =" + logDir();
    std::string tail = "\nit is currently at 500.0 KB";
    // The terminate mail puts its reason in front of the description; the notify mail checked
    // below begins with the description itself.
    EXPECT_EQ(0u, mails()[0].body.find("Quiverstack is being terminated because " + description +
                                       "\nFile System Size has fallen below the specified lower Terminate "
                                       "threshhold of 1.0 MB" + tail))
        << mails()[0].body;
    EXPECT_EQ(0u, mails()[2].body.find(description +
                                       "\nFile System Size has fallen below the specified lower Notify threshhold "
                                       "of 1.0 MB" + tail))
        << mails()[2].body;
}

TEST_F(FsMonitorTest, TheNotifyMailsOfAFallAndARecovery) {
    config.set("FILESYSTEM_NOTIFY_LOW", std::to_string(1000 * BLOCK));
    config.set("FILESYSTEM_NOTIFY_HIGH", std::to_string(3000 * BLOCK));
    config.set("INODE_NOTIFY_LOW", "100");
    config.set("INODE_NOTIFY_HIGH", "200");
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // Changed only now, so that the first pass saw plenty and both thresholds start unfallen. 10
    // KiB is below 1000 and 50 inodes are below 100, so this pass brings two mails.
    answer(logDir(), 10, 50);
    ASSERT_TRUE(env->advance(PASS_MS));
    // 5000 KiB is above 3000 and 300 inodes are above 200, so both thresholds recover in the
    // second pass.
    answer(logDir(), 5000, 300);
    ASSERT_TRUE(env->advance(PASS_MS));
    std::string description = "Filesystem ID = 1 2\nDirectory(ies) =" + logDir();
    // Listed in sending order: in each pass the size monitor comes before the inode monitor. In
    // MB, 3000 KiB is 2.93 and shown as 2.9, and 5000 KiB is 4.88 and shown as 4.9. Inode counts
    // carry no unit.
    struct Expected {
        const char* subject;
        std::string text;
    } expected[] = {
        {"File System Size Low",
         description + "\nFile System Size has fallen below the specified lower Notify threshhold of 1000.0 KB"
                       "\nit is currently at 10.0 KB"},
        {"Available Inodes Low", description + "\nAvailable Inodes has fallen below the specified lower Notify "
                                               "threshhold of 100\nit is currently at 50"},
        {"Filesystem Space recovered",
         description + "\nFile System Size has recovered and is now above specified upper Notify threshhold of "
                       "2.9 MB\nit is currently at 4.9 MB"},
        {"Filesystem Space recovered", description + "\nAvailable Inodes has recovered and is now above specified "
                                                     "upper Notify threshhold of 200\nit is currently at 300"},
    };
    std::vector<FixtureMaster::Mail> sent = mails();
    ASSERT_EQ(4u, sent.size());
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(expected[i].subject, sent[i].subject) << i;
        // Compares the text and the blank line after it, so extra words directly behind the
        // expected text would fail, while anything below the blank line is left open.
        EXPECT_EQ(expected[i].text + "\n\n", sent[i].body.substr(0, expected[i].text.size() + 2)) << sent[i].body;
    }
}

// One configuration, the log lines it must write and the number of monitors it must end with. Log,
// spool and execute share an identity unless a case changes that.
struct LayoutCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> machine_lines;
    const char* other;        // a folder on another file system, scripted ("": none)
    long log_type;
    bool spool_statfs_fails;
    std::vector<std::string> lines;
    int monitors;
};

// Makes a failed case print its name instead of the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class FsMonitorLayoutTest : public FsMonitorTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FsMonitorLayoutTest, WatchesTheDirectoriesThatBelongHere) {
    const LayoutCase& c = GetParam();
    if (!c.machine_lines.empty()) config.setMachineLines("hostA", c.machine_lines);
    spoolAndExecute();
    // Applied after spoolAndExecute so that a case can override its folders, for instance by
    // setting SPOOL and EXECUTE to nothing.
    for (const auto& s : c.settings) config.set(s.first, s.second);
    answer(logDir(), 100000, 100000, c.log_type);
    // The failure is set on spool only, so the log and execute folders still answer and are
    // watched.
    if (c.spool_statfs_fails) env->fileCalls().failCall("statfs", tree.path("spool"), EIO);
    // Identity 7 differs from the usual 1, so this folder cannot join the monitors of the log
    // folder.
    if (c.other[0] != '\0') answer(c.other, 100000, 100000, EXT_TYPE, 7);
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // Taken by value because the spool path, which differs from run to run, is put in place of the
    // 7 characters of "<spool>".
    for (std::string line : c.lines) {
        size_t at = line.find("<spool>");
        if (at != std::string::npos) line.replace(at, 7, tree.path("spool"));
        // Exactly one occurrence: a directory announced or handled twice fails as well as one left
        // out.
        EXPECT_EQ(1, captured.log().count(line)) << line << "\n" << captured.log().all();
    }
    ASSERT_NE(nullptr, master().fs_timer);
    EXPECT_EQ(c.monitors, master().fs_timer->monitorCount());
}

// The folders of identity 1 make two monitors, one for size and one for inodes, and a folder of
// identity 7 adds two more, hence 4. A spool that fails or is not wanted still leaves 2, as the
// log folder alone creates both. Unlimited inodes with only the log folder left give 1. In the
// accounting case both history paths yield "/qv/acct/", so the second finds the monitor the first
// created.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FsMonitorLayoutTest,
    ::testing::Values(
        LayoutCase{"AHistoryPathWithoutSlashIsTheCurrentFolder",
                   {{"ACCT", "A_ON"}, {"HISTORY", "history"}},
                   {},
                   ".",
                   EXT_TYPE,
                   false,
                   {"Initializing file system monitor for history directory: .\n",
                    "Create filesystem object for history directory\n"},
                   4},
        LayoutCase{"AHistoryFolderKeepsItsSlash",
                   {{"ACCT", "A_ON A_RES"}, {"HISTORY", "/qv/acct/history"}, {"RESERVATION_HISTORY", "/qv/acct/res"}},
                   {},
                   "/qv/acct/",
                   EXT_TYPE,
                   false,
                   {"Initializing file system monitor for history directory: /qv/acct/\n",
                    "Found existing filesystem object for reservation history directory\n"},
                   4},
        LayoutCase{"TheSaveLogsFolderWhileSavingIsOn",
                   {{"SAVELOGS", "/qv/savelogs"}},
                   {},
                   "/qv/savelogs",
                   EXT_TYPE,
                   false,
                   {"Initializing file system monitor for savelogs directory: /qv/savelogs\n",
                    "Create filesystem object for savelog files\n", "Create inode object for savelog files\n"},
                   4},
        LayoutCase{"AccountingWithoutTheJobQueueDaemonHere",
                   {{"ACCT", "A_ON"}, {"HISTORY", "/qv/acct/history"}},
                   {"schedd_runs_here = false"},
                   "",
                   EXT_TYPE,
                   false,
                   {"Accounting not enabled here -- will not monitor history file\n",
                    "Schedd not running here -- will not monitor spool\n"},
                   2},
        LayoutCase{"NoStartDaemonHere",
                   {},
                   {"startd_runs_here = false"},
                   "",
                   EXT_TYPE,
                   false,
                   {"Startd not running here -- will not monitor execute directory\n",
                    "savelogs is empty -- will not monitor\n"},
                   2},
        LayoutCase{"AFileSystemOfUnlimitedInodesGetsASizeMonitorOnly",
                   {{"SPOOL", ""}, {"EXECUTE", ""}},
                   {},
                   "",
                   0x52654973,
                   false,
                   {"because it is a Reiser Filesystem which does not limit the number of inodes.\n"},
                   1},
        LayoutCase{"AStatfsThatFailsLeavesThatDirectoryOut",
                   {},
                   {},
                   "",
                   EXT_TYPE,
                   true,
                   {"statfs failed trying to locate a FileSystemSizeMonitor for <spool>.\nError was Input/output error\n",
                    "statfs failed trying to locate a FileSystemInodeMonitor for <spool>.\nError was Input/output error\n"},
                   2}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(FsMonitorTest, TheSaveLogsSwitchIsTheClustersUntilTheNextReading) {
    config.set("SAVELOGS", "/qv/savelogs");
    answer("/qv/savelogs", 100000, 100000);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    ASSERT_NE(nullptr, QvConfig::this_cluster);
    EXPECT_EQ(1, QvConfig::this_cluster->savelogsEnabled());
    CapturedDefault captured(D_ALWAYS);
    // Switches only the value held by the cluster object. The configuration still names a folder,
    // so the second readParameters turns saving on again.
    master().enableSavelogs(0);
    EXPECT_EQ(0, QvConfig::this_cluster->savelogsEnabled());
    EXPECT_EQ(1, captured.log().count("Request received to disable save logs\n"));
    ASSERT_NO_FATAL_FAILURE(readParameters());
    EXPECT_EQ(1, QvConfig::this_cluster->savelogsEnabled());
}

TEST_F(FsMonitorTest, AFailedCheckKeepsTheStateUntilTheNextPass) {
    config.set("FILESYSTEM_NOTIFY_LOW", std::to_string(1000 * BLOCK));
    config.set("FILESYSTEM_NOTIFY_HIGH", std::to_string(2000 * BLOCK));
    ASSERT_NO_FATAL_FAILURE(readParameters());
    CapturedDefault captured(D_ALWAYS);
    // The shortage is scripted together with a failure on the same path. The failure wins, so the
    // 10 KiB are not seen in this pass.
    answer(logDir(), 10, 100000);
    env->fileCalls().failCall("statfs", logDir(), EIO);
    ASSERT_TRUE(env->advance(PASS_MS));
    // Two lines, one from the size monitor and one from the inode monitor, since each makes its
    // own statfs call and returns before its thresholds.
    EXPECT_EQ(2, captured.log().count("statfs failed trying to check a FileSystemMonitor for " + logDir() +
                                      ".\nError was Input/output error\n"))
        << captured.log().all();
    EXPECT_TRUE(mails().empty());
    // An error of 0 lifts the failure. The answer of 10 KiB set earlier then counts, and the
    // threshold, still unfallen, fires once.
    env->fileCalls().failCall("statfs", logDir(), 0);
    ASSERT_TRUE(env->advance(PASS_MS));
    EXPECT_EQ((std::vector<std::string>{"File System Size Low"}), subjects());
}

TEST_F(FsMonitorTest, ARereadStartsTheThresholdsAgainAndAnIntervalOfZeroStopsMonitoring) {
    answer(logDir(), 10, 100000);
    config.set("FILESYSTEM_NOTIFY_LOW", std::to_string(1000 * BLOCK));
    config.set("FILESYSTEM_NOTIFY_HIGH", std::to_string(2000 * BLOCK));
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // The mail comes from the first pass, which readParameters makes before it returns.
    EXPECT_EQ(1u, mails().size());
    // Still short of space after the reread: the new thresholds fall again.
    config.set("FILESYSTEM_NOTIFY_LOW", std::to_string(900 * BLOCK));
    ASSERT_NO_FATAL_FAILURE(readParameters());
    ASSERT_EQ(2u, mails().size());
    EXPECT_NE(std::string::npos, mails()[1].body.find("lower Notify threshhold of 900.0 KB")) << mails()[1].body;
    // Two are the new timer's size and inode monitors. The count may stand at 4 until the thread
    // destroying the old timer has deleted its pair.
    EXPECT_TRUE(waitUntil([] { return FileSystemMonitor::liveMonitors() == 2; }, 20000));

    config.set("FILESYSTEM_MONITOR_INTERVAL", "0");
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // An interval of 0 leaves no timer at all, and the previous one is taken down just as in a
    // replacement.
    EXPECT_EQ(nullptr, master().fs_timer);
    EXPECT_EQ(1, captured.log().count("void Master::start_fs_monitor(): Filesystem monitor interval is 0 minutes so "
                                      "no monitoring will occur.\n"));
    EXPECT_TRUE(waitUntil([] { return FileSystemMonitor::liveMonitors() == 0; }, 20000));
    // 5000 KiB would lift a fallen threshold above its upper 2000 and send a recovery mail. The
    // count staying at 2 shows that no earlier timer still makes passes.
    answer(logDir(), 5000, 100000);
    ASSERT_TRUE(env->advance(PASS_MS));
    EXPECT_EQ(2u, mails().size());
}

TEST_F(FsMonitorTest, WhenTheDestroyThreadCannotStartTheOldTimerIsStoppedForGood) {
    config.set("FILESYSTEM_NOTIFY_LOW", std::to_string(1000 * BLOCK));
    config.set("FILESYSTEM_NOTIFY_HIGH", std::to_string(2000 * BLOCK));
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // Kept so that it can be looked at after the reread. This is possible only because the failed
    // thread start leaves the old timer undeleted.
    FileSystemIntervalTimer* old = master().fs_timer;
    ASSERT_NE(nullptr, old);
    // A stack larger than the address space: the thread cannot be made.
    ThreadAttrs huge;
    ASSERT_EQ(0, pthread_attr_setstacksize(&huge.attr, size_t(1) << 50));
    // Points at a local variable, so it must be set back before this test returns.
    FileSystemIntervalTimer::destroyThreadAttrs = &huge;
    CapturedDefault captured(D_ALWAYS);
    ASSERT_NO_FATAL_FAILURE(readParameters());
    EXPECT_EQ(1, captured.log().count(": Unable to allocate thread, running thread count = ")) << captured.log().all();
    ASSERT_NE(nullptr, master().fs_timer);
    EXPECT_NE(old, master().fs_timer);
    // The period is stopped on the building thread before the destroy thread is tried, so it is 0
    // although that thread was not made.
    EXPECT_EQ(0, old->getInterval());
    // Two monitors of the new timer and two of the old one, which still owns its pair.
    EXPECT_EQ(4, FileSystemMonitor::liveMonitors());

    answer(logDir(), 10, 100000);
    ASSERT_TRUE(env->advance(PASS_MS));
    // One mail, from the new timer. The old threshold had not fallen either and would have sent a
    // second one if its timer had made this pass.
    EXPECT_EQ((std::vector<std::string>{"File System Size Low"}), subjects());

    // The next replacement hands the set-aside timer to a thread again.
    FileSystemIntervalTimer::destroyThreadAttrs = &Thread::default_attrs;
    config.set("FILESYSTEM_MONITOR_INTERVAL", "0");
    ASSERT_NO_FATAL_FAILURE(readParameters());
    // Zero is reached only when both timers are destroyed: the current one and the one left from
    // the failed start.
    EXPECT_TRUE(waitUntil([] { return FileSystemMonitor::liveMonitors() == 0; }, 20000));
}

}  // namespace
}  // namespace qvharness
