// The manager role election on the in-process master with the test's Env:
// the role initialisation of each role, the timer's action, the checks of
// the machine believed active, the take-over in its order (daemon, record
// file, heartbeats, mail, RAS record) and the give-up on a reread. The
// heard-from times are fed through the update*Rentry operations; the clock
// moves only with the Env.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "ManagerRoleFixture.h"
#include "fwork/DaemonNames.h"
#include "support/CapturePrinter.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"
#include "thread/SemaphoreConfig.h"
#include "util/ManagerRecordFiles.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvRegion.h"
#include "util/PrinterObj.h"
#include "util/RASModule.h"
#include "WholeFile.h"

namespace qvharness {
namespace {

// The lines a ProbePrinter kept and, for the lines holding one of the
// watched texts (all written by the thread that takes the role over or
// gives it up), what a probe saw of the master at that moment. The test
// owns it; the printer only writes to it.
class ProbeLog {
public:
    ProbeLog(std::vector<std::string> watched, std::function<std::string()> probe)
        : watched(watched), probe(probe) {}
    void add(const char* line) {
        std::string seen;
        for (const std::string& w : watched)
            if (strstr(line, w.c_str()) != nullptr) seen = probe();
        std::lock_guard<std::mutex> held(lock);
        lines.push_back({line, seen});
    }
    // What the probe saw at the first line holding `text` ("" : none), and
    // the line's position (-1: none).
    std::pair<std::string, int> at(const std::string& text) {
        std::lock_guard<std::mutex> held(lock);
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].first.find(text) != std::string::npos) return {lines[i].second, (int)i};
        return {"", -1};
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> held(lock);
        int n = 0;
        for (const auto& l : lines)
            if (l.first.find(text) != std::string::npos) n++;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> held(lock);
        std::string text;
        for (const auto& l : lines) text += l.first;
        return text;
    }

private:
    std::vector<std::string> watched;
    std::function<std::string()> probe;
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> lines;
};

class ProbePrinter : public PrinterObj {
public:
    explicit ProbePrinter(ProbeLog* log) : log(log) {}
    int open(char*) override { return 0; }
    int dprintfx(string* msg) override {
        int n = msg->length();
        log->add(msg->c_str());
        delete msg;
        return n;
    }
    int dcopy(char*) override { return -1; }
    const char* getName() override { return "probe"; }

private:
    ProbeLog* log;  // not owned
};

// Makes a printer over `log` the default for the scope's length.
class Probing {
public:
    explicit Probing(ProbeLog& log) { Printer::setDefPrinter(new QvPrinter(new ProbePrinter(&log), D_ALWAYS | D_FULLDEBUG)); }
    ~Probing() { Printer::setDefPrinter(new QvPrinter(new PrinterToStderr("stderr"), D_ALWAYS)); }
};


struct InitCase {
    const char* name;
    Role role;
    const char* list;
    bool program;      // the role's daemon program can run here
    int state;
    int flag;          // the MachineType bit of the role expected
    int my_index;
    int unable_mails;  // the mail of an alternate that cannot serve
    const char* logged;  // a line the initialisation writes ("" : none)
};

class RoleInitialisationTest : public ManagerRoleTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(RoleInitialisationTest, TheRoleStateFollowsTheList) {
    const InitCase& c = GetParam();
    const ManagerRole& r = *ROLES[c.role];
    if (std::string(c.list) != "-") listFor(c.role, c.list);
    if (!c.program) config.set(PROGRAMS[c.role], tree.path("no-such-program"));
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    EXPECT_EQ(c.state, master().*r.state) << captured.log().all();
    int flags = master().MachineType.load() & (r.primary_flag | r.alternate_flag);
    EXPECT_EQ(c.flag, flags);
    EXPECT_EQ(c.my_index, master().*r.my_index);
    EXPECT_EQ(0, master().*r.active_index);
    if (std::string(c.list) == "-") {
        // No region: nothing else of the role is looked at.
        EXPECT_EQ(1, captured.log().count(c.logged)) << captured.log().all();
        return;
    }
    // Every listed machine, heard from at the reading.
    std::vector<std::string> expected;
    std::string names = c.list;
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find(' ', at);
        if (end == std::string::npos) end = names.size();
        if (end > at) expected.push_back(names.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(expected, listNames(r));
    EXPECT_EQ(std::vector<int>(expected.size(), 1), entryStates(r));
    for (int i = 0; i < master().*r.count; i++)
        EXPECT_EQ(now(), (master().*r.list)[i].time_of_last_heartbeat);
    EXPECT_EQ(expected.empty() ? std::string() : expected[0], std::string((master().*r.last_known).c_str()));
    int mails = 0;
    for (const FixtureMaster::Mail& m : master().sentMails())
        if (m.body.find("is unable to serve as an alternate") != std::string::npos) {
            mails++;
            EXPECT_EQ("Quiverstack Problem", m.subject);
            EXPECT_NE(std::string::npos, m.body.find("The last 5 lines")) << m.body;
        }
    EXPECT_EQ(c.unable_mails, mails);
    if (*c.logged) {
        EXPECT_EQ(1, captured.log().count(c.logged)) << captured.log().all();
    }
    // The timer's interval: the heartbeat on the primary, the silence limit
    // on a stand-by.
    int interval = c.state == 2 ? HEARTBEAT : c.state == 1 ? HEARTBEAT * RETRIES : -1;
    if (interval > 0) {
        EXPECT_EQ(interval, master().*r.interval);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RoleInitialisationTest,
    ::testing::Values(
        InitCase{"CmPrimary", CM_R, "hostA hostB", true, 2, Master::PRIMARY_CM, 0, 0, "Primary CM machine is hostA"},
        InitCase{"CmAlternate", CM_R, "hostB hostA", true, 1, Master::ALTERNATE_CM, 1, 0,
                 "hostA is an alternate CM machine"},
        InitCase{"CmAlternateWithoutItsProgram", CM_R, "hostB hostA", false, 0, 0, 1, 1,
                 "hostA is unable to serve as alternate central manager"},
        InitCase{"CmNotListed", CM_R, "hostB hostC", true, 0, 0, 0, 0, ""},
        InitCase{"CmListedTwice", CM_R, "hostB hostA hostC hostA", true, 1, Master::ALTERNATE_CM, 3, 0, ""},
        InitCase{"CmEmptyList", CM_R, "", true, 0, 0, 0, 0, "The central manager list names no machine"},
        InitCase{"ResdPrimary", RESD_R, "hostA", true, 2, Master::PRIMARY_RESD, 0, 0, "Primary RESD machine is hostA"},
        InitCase{"ResdAlternateWithoutItsProgram", RESD_R, "hostC hostA", false, 0, 0, 1, 1,
                 "hostA is unable to serve as alternate resource manager"},
        InitCase{"ResdEmptyList", RESD_R, "", true, 0, 0, 0, 0, "The resource manager list names no machine"},
        InitCase{"RegMgrNoRegion", REGMGR_R, "-", true, 0, 0, 0, 0, "No region definition."},
        InitCase{"RegMgrAlternate", REGMGR_R, "hostB hostA", true, 1, Master::ALTERNATE_REGMGR, 1, 0,
                 "hostA is an Alternate Region Manager machine"},
        InitCase{"RegMgrUnknownPrimary", REGMGR_R, "ghost! hostA", true, 1, Master::ALTERNATE_REGMGR, 1, 0,
                 "Region manager ghost! is not a known machine"}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

struct TimerCase {
    const char* name;
    const char* list;  // the central manager list; this machine is hostA
    // Seconds the clock moves before each run of the action; after each
    // move every entry but this machine's is heard from unless `silent`.
    std::vector<int> runs;
    bool silent;
    std::vector<int> checks;     // the checks run so far, after each run
    std::vector<int> heartbeats; // the heartbeat sends so far, after each run
    int state;
};

class RoleTimerTest : public ManagerRoleTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(RoleTimerTest, ChecksAndHeartbeatsFollowTheirIntervals) {
    const TimerCase& c = GetParam();
    listFor(CM_R, c.list);
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    master().theCMRTimer.Last_heartbeat_check = (int)now();
    master().theCMRTimer.Last_heartbeat_sent = 0;
    for (size_t run = 0; run < c.runs.size(); run++) {
        advanceSeconds(c.runs[run]);
        if (!c.silent)
            underReadLock([&] {
                for (int i = 0; i < master().cmr_count; i++)
                    if (i != master().MyCMentry_index) master().updateCMRentry(i);
                master().updateCMRentry(0);
            });
        underReadLock([&] { master().theCMRTimer.IntervalAction(); });
        EXPECT_EQ(now(), master().theCMRTimer.LastTimeout);
        EXPECT_EQ(c.checks[run], captured.log().count("Checking for heartbeat.")) << run << captured.log().all();
        EXPECT_EQ(c.heartbeats[run], captured.log().count("Queuing heartbeats to the")) << run;
    }
    EXPECT_EQ(c.state, master().CM_state);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RoleTimerTest,
    ::testing::Values(
        // A stand-by checks once the silence limit (30 s) has passed since its
        // last check, and not before.
        TimerCase{"StandByChecksOncePerSilenceLimit", "hostB hostA", {29, 1, 29, 1}, false, {0, 1, 1, 2},
                  {0, 0, 0, 0}, 1},
        // The primary sends every heartbeat interval (10 s).
        TimerCase{"ActiveSendsEveryHeartbeat", "hostA hostB", {0, 9, 1, 10}, false, {0, 0, 0, 0}, {1, 1, 2, 3}, 2},
        // Made active by the run's check: entering sends, and the same run
        // sends again as the active master.
        TimerCase{"BecomesActiveAndSendsInTheSameRun", "hostB hostA", {30}, true, {1}, {2}, 2}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

struct CheckCase {
    const char* name;
    Role role;
    const char* me;
    // One check after each move of the clock (seconds); before it the
    // entries in `heard` (by index) are heard from.
    std::vector<int> moves;
    std::vector<std::vector<int>> heard;
    int state;
    int active;
    std::vector<int> entries;
};

class RoleCheckTest : public ManagerRoleTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(RoleCheckTest, TheBeliefMovesOneEntryPerCheck) {
    const CheckCase& c = GetParam();
    const ManagerRole& r = *ROLES[c.role];
    listFor(c.role, "hostA hostB hostC");
    ASSERT_NO_FATAL_FAILURE(readAs(c.me));
    ASSERT_EQ(1, master().*r.state);
    for (size_t i = 0; i < c.moves.size(); i++) {
        advanceSeconds(c.moves[i]);
        underReadLock([&] {
            int active = master().*r.active_index;
            for (int index : c.heard[i]) master().updateRoleEntry(r, index);
            // Being heard does not move the belief.
            master().*r.active_index = active;
            (master().*r.check)(now());
        });
    }
    EXPECT_EQ(c.state, master().*r.state);
    EXPECT_EQ(c.active, master().*r.active_index);
    EXPECT_EQ(c.entries, entryStates(r));
    // Only a take-over starts the role's daemon, records this machine in
    // the role's file and mails; only the central manager's starts the
    // job-queue daemon host timer.
    EXPECT_EQ(c.state == 2, master().daemonInSlot(r.slot) != nullptr);
    std::string file = tree.log() + "/" + RECORD_FILES[c.role];
    EXPECT_EQ(c.state == 2 ? std::string(c.me) : std::string(), readWhole(file));
    std::vector<FixtureMaster::Mail> mails = master().sentMails();
    EXPECT_EQ(c.state == 2 ? 1u : 0u, mails.size());
    if (!mails.empty()) {
        EXPECT_NE(std::string::npos, mails.back().body.find(r.recovery_text)) << mails.back().body;
    }
    EXPECT_EQ(c.state == 2 && c.role == CM_R ? 5000 : 0, master().theScheddHostTimer.getInterval());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RoleCheckTest,
    ::testing::Values(
        CheckCase{"ASilentMakesBEnter", CM_R, "hostB", {30}, {{}}, 2, 1, {0, 1, 1}},
        CheckCase{"ASilentMakesCBelieveB", CM_R, "hostC", {30}, {{1}}, 1, 1, {0, 1, 1}},
        CheckCase{"WhileBIsHeardCStaysOnStandBy", CM_R, "hostC", {30, 30, 30}, {{1}, {1}, {1}}, 1, 1, {0, 1, 1}},
        CheckCase{"AAndBSilentCMovesThenEnters", CM_R, "hostC", {30, 30}, {{}, {}}, 2, 2, {0, 0, 1}},
        CheckCase{"TheBelievedHeardOthersOnlyMarked", CM_R, "hostC", {30}, {{0}}, 1, 0, {1, 0, 1}},
        CheckCase{"BeforeTheSilenceLimitNothingIsMarked", CM_R, "hostC", {29}, {{}}, 1, 0, {1, 1, 1}},
        CheckCase{"ResourceManagerTwin", RESD_R, "hostB", {30}, {{}}, 2, 1, {0, 1, 1}},
        CheckCase{"RegionManagerTwin", REGMGR_R, "hostC", {30, 30}, {{}, {}}, 2, 2, {0, 0, 1}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// What the probe reports of the central manager role.
std::string cmProbe(FixtureMaster& m, const std::string& record) {
    struct stat st;
    std::string file = lstat(record.c_str(), &st) != 0 ? "none" : S_ISLNK(st.st_mode) ? "link" : readWhole(record);
    return "slot=" + std::string(m.daemonInSlot(Master::CM) ? "1" : "0") + " file=" + file +
           " state=" + std::to_string(m.CM_state) + " interval=" + std::to_string(m.cmrInterval) +
           " mails=" + std::to_string(m.sentMails().size()) +
           " hosts=" + std::to_string(m.theScheddHostTimer.getInterval());
}

TEST_F(ManagerRoleTest, AStandByTakesOverInOrderAndGivesTheRoleUpOnARereead) {
    listFor(CM_R, "hostA hostB");
    ASSERT_NO_FATAL_FAILURE(readAs("hostB", true));
    ASSERT_EQ(1, master().CM_state);
    ASSERT_EQ(HEARTBEAT * RETRIES * 1000, master().theCMRTimer.getInterval());
    // A link planted at the record's name is replaced, never followed.
    std::string target = tree.path("planted");
    ASSERT_TRUE(writeWhole(target, "untouched"));
    ASSERT_EQ(0, symlink(target.c_str(), recordFile().c_str()));

    std::string record = recordFile();
    const std::vector<std::string> watched = {"will become an active", "Switching central manager",
                                              "Queuing heartbeats to the", "Retiring message queued", "Entering Master::mail_to_admin",
                                              "will return to stand-by", "about to send CM_RETIRING"};
    ProbeLog taking(watched, [&] { return cmProbe(master(), record); });
    ProbeLog* probe = &taking;
    size_t mails_before = master().sentMails().size();
    {
        Probing probing(taking);
        // hostA falls silent: at the timer's first run, one silence limit on.
        advanceSeconds(HEARTBEAT * RETRIES);
    }

    EXPECT_EQ(2, master().CM_state);
    EXPECT_EQ(1, master().ActiveCMentry_index);
    EXPECT_EQ(HEARTBEAT, master().cmrInterval);
    EXPECT_EQ(HEARTBEAT * 1000, master().theCMRTimer.getInterval());
    EXPECT_EQ(5000, master().theScheddHostTimer.getInterval());
    EXPECT_EQ("hostB", std::string(master().Last_known_CM.c_str()));
    EXPECT_EQ("hostB", std::string(master().centralManagerHost().c_str()));
    EXPECT_EQ("hostB", readWhole(record));
    EXPECT_EQ("untouched", readWhole(target));
    ASSERT_TRUE(waitUntil([&] { return spawnsOf(cmName).size() == 1; }, 20000)) << env->journal().text();

    // The order: the error log, the daemon, the record file, the interval,
    // the heartbeats, the state, the mail, the host list timer.
    auto becomes = probe->at("Alternate central manager hostB will become an active central manager");
    auto switching = probe->at("Switching central manager to hostB");
    auto beats = probe->at("Queuing heartbeats to the");
    auto mail = probe->at("Entering Master::mail_to_admin");
    ASSERT_GE(becomes.second, 0) << probe->all();
    EXPECT_LT(becomes.second, switching.second);
    EXPECT_LT(switching.second, beats.second);
    EXPECT_LT(beats.second, mail.second);
    EXPECT_EQ(1, probe->count("NOT receiving heartbeat from central manager hostA"));
    EXPECT_EQ("slot=0 file=link state=1 interval=30 mails=" + std::to_string(mails_before) + " hosts=0", becomes.first);
    EXPECT_EQ("slot=1 file=link state=1 interval=30 mails=" + std::to_string(mails_before) + " hosts=0",
              switching.first);
    EXPECT_EQ("slot=1 file=hostB state=1 interval=10 mails=" + std::to_string(mails_before) + " hosts=0",
              beats.first);
    EXPECT_EQ("slot=1 file=hostB state=2 interval=10 mails=" + std::to_string(mails_before) + " hosts=0",
              mail.first);
    std::vector<FixtureMaster::Mail> mails = master().sentMails();
    ASSERT_EQ(mails_before + 1, mails.size());
    EXPECT_EQ("Quiverstack Problem", mails.back().subject);
    EXPECT_NE(std::string::npos, mails.back().body.find("Central manager recovery took place"));
    EXPECT_NE(std::string::npos, mails.back().body.find("The last 20 lines")) << mails.back().body;

    // The take-over event names the machine that fell silent.
    RASModule* ras = RASModule::getDefRASModule();
    ASSERT_NE(nullptr, ras);
    std::string ras_log = ras->logPath().c_str();
    ras->finalize();
    ras->rel_ref();
    std::string events = readWhole(ras_log);
    EXPECT_NE(std::string::npos, events.find("QV001003")) << events;
    EXPECT_NE(std::string::npos, events.find("The central_manager on machine hostA is down.")) << events;
    EXPECT_NE(std::string::npos, events.find("hostA:Quivr_master")) << events;
    EXPECT_EQ(std::string::npos, events.find("machine hostB")) << events;

    // A reread gives the role up first: the retiring send, then the state,
    // then the stop (which waits for the daemon), the interval and the mail;
    // the reading then removes the record file.
    pid_t daemon = spawnsOf(cmName)[0].pid;
    ProbeLog giving(watched, [&] { return cmProbe(master(), record); });
    probe = &giving;
    {
        Probing probing(giving);
        underReadLock([&] { master().reconfigCmd(); });
    }
    auto retiring = probe->at("about to send CM_RETIRING to hostA");
    auto not_sent = probe->at("Retiring message queued to the master of hostA");
    auto returned = probe->at("Alternate central manager hostB will return to stand-by state");
    mail = probe->at("Entering Master::mail_to_admin");
    ASSERT_GE(returned.second, 0) << probe->all();
    EXPECT_LT(returned.second, retiring.second);
    EXPECT_LT(retiring.second, not_sent.second);
    EXPECT_LT(not_sent.second, mail.second);
    EXPECT_EQ("slot=1 file=hostB state=2 interval=10 mails=" + std::to_string(mails_before + 1) + " hosts=5000",
              not_sent.first);
    EXPECT_EQ("slot=0 file=hostB state=1 interval=30 mails=" + std::to_string(mails_before + 1) + " hosts=5000",
              mail.first);
    EXPECT_FALSE(env->running(daemon));
    mails = master().sentMails();
    ASSERT_EQ(mails_before + 2, mails.size());
    EXPECT_EQ("Quiverstack Information", mails.back().subject);
    EXPECT_NE(std::string::npos, mails.back().body.find("Alternate central manager returned to stand-by state"));
    EXPECT_EQ(0, master().theScheddHostTimer.getInterval());
    // Read again: a stand-by believing in the primary, and no record file.
    EXPECT_EQ(1, master().CM_state);
    EXPECT_EQ(0, master().ActiveCMentry_index);
    EXPECT_EQ(HEARTBEAT * RETRIES * 1000, master().theCMRTimer.getInterval());
    struct stat st;
    EXPECT_NE(0, lstat(record.c_str(), &st));
    EXPECT_EQ(nullptr, master().daemonInSlot(Master::CM));
}

TEST_F(ManagerRoleTest, StoppingAnEmptySlotDoesNothingAndStartingAFilledOneRereads) {
    listFor(CM_R, "hostA hostB");
    env->onSignal("/bin/true", SIGHUP, TestEnv::IGNORED);
    ASSERT_NO_FATAL_FAILURE(readAs("hostB"));
    master().stopCentralManager();
    EXPECT_TRUE(env->journal().whats("signal").empty());
    underReadLock([&] { master().startCentralManager(); });
    ASSERT_TRUE(waitUntil([&] { return spawnsOf(cmName).size() == 1; }, 20000));
    pid_t first = spawnsOf(cmName)[0].pid;
    underReadLock([&] { master().startCentralManager(); });
    // SIGHUP to the running daemon, nothing new started.
    EXPECT_TRUE(env->waitForCalls("signal", 1, 20000));
    EXPECT_EQ(std::vector<std::string>{std::to_string(first) + " " + std::to_string(SIGHUP)},
              env->journal().whats("signal"));
    // Recycling: the old daemon has ended before the new one is started.
    master().stopCentralManager();
    EXPECT_FALSE(env->running(first));
    underReadLock([&] { master().startCentralManager(); });
    ASSERT_TRUE(waitUntil([&] { return spawnsOf(cmName).size() == 2; }, 20000));
    EXPECT_TRUE(env->running(spawnsOf(cmName)[1].pid));
}

TEST_F(ManagerRoleTest, TheOldestResourceManagerVersionOnlyGoesDown) {
    struct Step {
        int given, kept;
    };
    for (Step s : {Step{-1, -1}, Step{230, 230}, Step{220, 220}, Step{230, 220}, Step{-1, 220}}) {
        master().oldestRESDVersion(s.given);
        EXPECT_EQ(s.kept, master().oldestRESDVersion()) << s.given;
    }
}

TEST_F(ManagerRoleTest, TheManagerMachinesAreCollectedInListOrder) {
    listFor(REGMGR_R, "hostC hostA");
    config.set("CENTRAL_MANAGER_LIST", "hostB hostA");
    config.set("RESOURCE_MGR_LIST", "hostC");
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    auto names = [](const std::vector<QvMachine*>& machines) {
        std::vector<std::string> found;
        for (QvMachine* m : machines) found.push_back(m->getName().c_str());
        return found;
    };
    std::vector<QvMachine*> nodes;
    master().collectCMNodes(nodes);
    master().collectResdNodes(nodes);
    QvRegion* east = QvConfig::this_cluster->getRegion("east");
    ASSERT_NE(nullptr, east);
    master().collectRegMgrNodes(east, nodes);
    east->rel_ref("test");
    EXPECT_EQ((std::vector<std::string>{"hostB", "hostA", "hostC", "hostC", "hostA"}), names(nodes));
}

}  // namespace
}  // namespace qvharness
