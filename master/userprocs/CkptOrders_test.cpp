// Quivr_master running the checkpoint helper for checkpoint orders (94):
// the helper's arguments, identity and set-up, each outcome as the
// job-queue daemon's report, the checks of an order and their start-failure
// notices, the senders it takes orders from, and the helpers at shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>

#include "StsnHelperTest.h"
#include "job/CkptUpdateData.h"

namespace qvharness {
namespace {

const char* const CHECKPOINT = "qv_stsn-checkpoint";

// An order of the test's, released with it.
struct CkptOrder {
    StasisnetCkptParms* parms = new StasisnetCkptParms;
    CkptOrder(const std::string& step, int type, const std::string& job, const std::string& dir, Credential* cred) {
        parms->get_ref("CkptOrder");
        parms->step_id = step.c_str();
        parms->ckpt_type_value = type;
        parms->stasisnet_job_id = job.c_str();
        parms->ckpt_dir = dir.c_str();
        parms->schedd_host = "hostA";
        parms->credential(cred);
        parms->stsn_ckpt_time_limit.name = "ckpt_time_limit";
        parms->stsn_ckpt_time_limit.soft = 30;
        parms->stsn_ckpt_time_limit.hard = 60;
    }
    ~CkptOrder() { parms->rel_ref("CkptOrder"); }
    CkptOrder(const CkptOrder&) = delete;
    CkptOrder& operator=(const CkptOrder&) = delete;
};

enum Abort { NO_ABORT, ABORT, ABORT_SOFT };

struct CkptCase {
    const char* name;
    const char* tag;  // the checkpoint directory's tag file (null: none)
    int type;
    const char* job;
    const char* user;  // the credential's user; its ids are nobody's
    const char* script;
    Abort abort;
    // Expected: the helper's arguments after its job id (empty: it never
    // ran), the report's return code and a text of its message.
    std::vector<std::string> args;
    int rc;
    const char* message;
};

class CkptOrdersTest : public StsnHelperTest {};

TEST_F(CkptOrdersTest, EachOutcomeReachesTheJobQueueDaemon) {
    const CkptCase cases[] = {
        {"Tag0Continue", "0", CkptParms::CKPT_AND_CONTINUE, "j1", ORDINARY_NAME, "tag\nexit 0\n", NO_ABORT,
         {"/ckpt_1"}, 0, ""},
        {"Tag1TerminateFails", "1", CkptParms::CKPT_AND_TERMINATE, "j2", ORDINARY_NAME,
         "out taking it\nerr disk is full\nexit 1\n", NO_ABORT, {"/ckpt_0", "-k"}, 1, "disk is full\n"},
        {"NoTagNoneVacate", nullptr, CkptParms::CKPT_NONE, "j3", ORDINARY_NAME, "exit 0\n", NO_ABORT, {"/ckpt_0"},
         0, ""},
        {"VacateBlankJobId", "0", CkptParms::CKPT_AND_VACATE, "job 4", ORDINARY_NAME, "exit 0\n", NO_ABORT,
         {"/ckpt_1", "-k"}, 0, ""},
        {"UnknownUser", "0", CkptParms::CKPT_AND_CONTINUE, "j5", "qvnosuchuser", "exit 0\n", NO_ABORT, {}, 1,
         "qv_stsn-checkpoint: the user qvnosuchuser has no account on this machine."},
        {"AbortSoftLimitExit1", "0", CkptParms::CKPT_AND_CONTINUE, "j6", ORDINARY_NAME,
         "catch 1\nerr interrupted\nwait\n", ABORT_SOFT, {"/ckpt_1"}, 1,
         "Soft ckpt_time_limit limit exceeded. Soft limit 30, Hard limit 60\n"},
        {"AbortExit1", "0", CkptParms::CKPT_AND_CONTINUE, "j7", ORDINARY_NAME, "catch 1\nerr interrupted\nwait\n",
         ABORT, {"/ckpt_1"}, 1, "interrupted\n"},
        {"AbortKilled", "0", CkptParms::CKPT_AND_HOLD, "j8", ORDINARY_NAME, "wait\n", ABORT_SOFT, {"/ckpt_1", "-k"},
         -1, "2512-841 Checkpoint or migration failed because the process initiating the operation terminated "
             "abnormally (exit code = 0 signal = 2)."},
    };
    pid_t master = serve();
    std::vector<int> groups = groupsOf(ORDINARY_NAME, user_gid);
    for (const CkptCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string step = std::string("hostA.1.") + c.name;
        std::string dir = ckptDir() + "/" + c.name;
        ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
        ASSERT_EQ(0, chmod(dir.c_str(), 0777));
        if (c.tag) {
            ASSERT_TRUE(writeWhole(dir + "/ckpt_tag", std::string(c.tag) + "\n"));
            ASSERT_EQ(0, chmod((dir + "/ckpt_tag").c_str(), 0666));
        }
        script(CHECKPOINT, c.script);
        size_t runs_before = starts(CHECKPOINT).size();
        int waits_before = journalCount(CHECKPOINT, "waiting");
        CkptOrder order(step, c.type, c.job, dir,
                        credentialOf(c.user, user_uid, user_gid));
        ASSERT_TRUE(sendCkpt(*order.parms));
        if (c.abort != NO_ABORT) {
            ASSERT_TRUE(journaled(CHECKPOINT, "waiting", waits_before + 1)) << allText();
            CkptOrder abort(step, CkptParms::CKPT_ABORT, c.job, dir, nullptr);
            abort.parms->soft_limit_exceeded = c.abort == ABORT_SOFT;
            ASSERT_TRUE(abortUntil([&] { return sendCkpt(*abort.parms); }, [&] { return ckptReported(step, 1); }))
                << allText();
        }
        ASSERT_TRUE(ckptReported(step)) << allText();

        // The start notice went to the start daemon of the order's machine,
        // the report to the job-queue daemon: two queues, so the notice may
        // arrive after the report.
        waitUntil([&] { return !ckptUpdates(startd, step).empty(); }, 20000);
        std::vector<CkptUpdateSeen> notices = ckptUpdates(startd, step);
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(CkptUpdateData::CKPT_START, notices[0].event);
        std::vector<CkptUpdateSeen> reports = ckptUpdates(schedd, step);
        ASSERT_EQ(1u, reports.size());
        const CkptUpdateSeen& report = reports[0];
        EXPECT_EQ(CkptUpdateData::CKPT_STATUS, report.event);
        EXPECT_EQ(c.rc, report.return_code);
        EXPECT_NE(std::string::npos, report.message.find(c.message)) << report.message;
        if (*c.message == '\0') {
            EXPECT_EQ("", report.message);
        }
        EXPECT_EQ(notices[0].start_time, report.start_time);
        EXPECT_LE(report.start_time, report.end_time);

        std::vector<HelperStart> runs = starts(CHECKPOINT);
        if (c.args.empty()) {
            EXPECT_EQ(runs_before, runs.size());
            continue;
        }
        ASSERT_EQ(runs_before + 1, runs.size());
        const HelperStart& run = runs.back();
        std::vector<std::string> expected = {c.job, dir + c.args[0]};
        expected.insert(expected.end(), c.args.begin() + 1, c.args.end());
        EXPECT_EQ(expected, run.args);
        // As the order's user, wholly, with that user's groups, leading a
        // process group of its own.
        EXPECT_EQ(user_uid, run.uid);
        EXPECT_EQ(user_uid, run.euid);
        EXPECT_EQ(user_gid, run.gid);
        EXPECT_EQ(user_gid, run.egid);
        std::vector<int> run_groups = run.groups;
        std::sort(run_groups.begin(), run_groups.end());
        EXPECT_EQ(groups, run_groups);
        EXPECT_EQ(run.pid, run.pgid);
        EXPECT_EQ(tree.log() + "/ckptlog." + std::to_string(run.pid), run.log);
    }
    // The helper that tagged its checkpoint: the next one goes to the other
    // folder.
    EXPECT_EQ("1\n", readWhole(ckptDir() + "/Tag0Continue/ckpt_tag"));
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
}

struct CheckCase {
    const char* name;
    const char* step;
    const char* job;
    const char* schedd_host;
    bool credential;
    int type;
    size_t cut_words;
    const char* reason;  // of the 2512-753 line
    bool notice;         // a start-failure notice to the start daemon
};

TEST_F(CkptOrdersTest, AFaultyOrderRunsNothing) {
    const CheckCase cases[] = {
        {"CutShort", "hostA.2.0", "j", "hostA", true, CkptParms::CKPT_AND_CONTINUE, 3,
         "\"Unable to receive CkptParms object.\"", false},
        {"NoStep", "", "j", "hostA", true, CkptParms::CKPT_AND_CONTINUE, 0, "\"Unable to receive job step id.\"",
         false},
        {"NoJobId", "hostA.2.2", "", "hostA", true, CkptParms::CKPT_AND_CONTINUE, 0,
         "\"Unable to receive Stasisnet jobid.\"", true},
        {"NoJobManager", "hostA.2.3", "j", "", true, CkptParms::CKPT_AND_CONTINUE, 0,
         "\"Unable to receive name of job manager machine.\"", true},
        {"NoCredential", "hostA.2.4", "j", "hostA", false, CkptParms::CKPT_AND_CONTINUE, 0,
         "\"Unable to receive credential.\"", true},
        {"AbortNoJobId", "hostA.2.5", "", "hostA", false, CkptParms::CKPT_ABORT, 0,
         "\"Unable to receive Stasisnet jobid.\"", false},
    };
    pid_t master = serve();
    script(CHECKPOINT, "exit 0\n");
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        CkptOrder order(c.step, c.type, c.job, ckptDir(), c.credential ? userCredential() : nullptr);
        order.parms->schedd_host = c.schedd_host;
        int lines = log.count("2512-753");
        int unsent = log.count("Unable to send CkptUpdate to Startd.");
        ASSERT_TRUE(sendCkpt(*order.parms, DAEMON_USER, c.cut_words));
        ASSERT_TRUE(waitUntil([&] { return log.count("2512-753") > lines; }, 20000)) << allText();
        std::string text = log.text();
        size_t at = text.rfind("2512-753");
        std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(std::string::npos, line.find(c.reason)) << line;
        // The step is named once its identifier was read.
        bool named = *c.step != '\0' && c.cut_words == 0;
        EXPECT_NE(std::string::npos, line.find(named ? c.step : "<unknown>")) << line;
        if (c.notice) {
            ASSERT_TRUE(waitUntil([&] { return !ckptUpdates(startd, c.step).empty(); }, 20000)) << allText();
            std::vector<CkptUpdateSeen> notices = ckptUpdates(startd, c.step);
            ASSERT_EQ(1u, notices.size());
            EXPECT_EQ(CkptUpdateData::CKPT_START_FAIL, notices[0].event);
            EXPECT_NE(std::string::npos, notices[0].message.find(c.reason)) << notices[0].message;
        } else if (c.type != CkptParms::CKPT_ABORT) {
            EXPECT_EQ(unsent + 1, log.count("Unable to send CkptUpdate to Startd.")) << text;
        }
    }
    // A good order after them: its notice and report are the only ones, so
    // nothing else was sent and no helper ran; the master kept serving.
    CkptOrder good("hostA.2.9", CkptParms::CKPT_AND_CONTINUE, "j", ckptDir(), userCredential());
    ASSERT_TRUE(sendCkpt(*good.parms));
    ASSERT_TRUE(ckptReported("hostA.2.9")) << allText();
    EXPECT_EQ(1u, ckptUpdatesOf(schedd).size());
    EXPECT_EQ(4u, ckptUpdatesOf(startd).size());
    EXPECT_EQ(1u, starts(CHECKPOINT).size());
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
}

TEST_F(CkptOrdersTest, OrdersOfAnOrdinaryUserAreRefused) {
    pid_t master = serve();
    script(CHECKPOINT, "catch 0\nwait\n");
    CkptOrder order("hostA.3.0", CkptParms::CKPT_AND_CONTINUE, "j", ckptDir(), userCredential());
    ASSERT_TRUE(sendCkpt(*order.parms, ORDINARY_USER));
    // The same order from the daemon runs; the user's abort does not touch
    // it, the daemon's does.
    ASSERT_TRUE(sendCkpt(*order.parms));
    ASSERT_TRUE(journaled(CHECKPOINT, "waiting")) << allText();
    CkptOrder abort("hostA.3.0", CkptParms::CKPT_ABORT, "j", ckptDir(), nullptr);
    ASSERT_TRUE(sendCkpt(*abort.parms, ORDINARY_USER));
    // The master has closed that connection: an abort it took would have
    // been logged by now.
    EXPECT_EQ(0, log.count("ABORT checkpoint for step hostA.3.0")) << allText();
    ASSERT_TRUE(abortUntil([&] { return sendCkpt(*abort.parms); }, [&] { return ckptReported("hostA.3.0", 1); }))
        << allText();
    EXPECT_EQ(1u, starts(CHECKPOINT).size());
    EXPECT_EQ(1u, ckptUpdatesOf(startd).size());
    EXPECT_EQ(1u, ckptUpdatesOf(schedd).size());
    EXPECT_NE(std::string::npos, journal(CHECKPOINT).find("signal 2"));
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
}

struct EnvCase {
    const char* name;
    const char* debug;
    const char* preset;  // QV_STSN_LOG in the master's environment (null: none)
    const char* expected;  // null: the log folder's ckptlog.<pid>
};

class CkptHelperEnvironmentTest : public StsnHelperTest, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(CkptHelperEnvironmentTest, TheLogVariableFollowsTheCheckpointFlag) {
    const EnvCase& c = GetParam();
    config.set("MASTER_DEBUG", c.debug);
    std::vector<std::string> extra;
    if (c.preset) extra.push_back(std::string("QV_STSN_LOG=") + c.preset);
    pid_t master = serve(extra);
    // SIGTERM to the master reaches the running helper.
    script(CHECKPOINT, "catch 0\nwait\n");
    CkptOrder order("hostA.4.0", CkptParms::CKPT_AND_CONTINUE, "j", ckptDir(), userCredential());
    ASSERT_TRUE(sendCkpt(*order.parms));
    ASSERT_TRUE(journaled(CHECKPOINT, "waiting")) << allText();
    std::vector<HelperStart> runs = starts(CHECKPOINT);
    ASSERT_EQ(1u, runs.size());
    std::string expected = c.expected ? c.expected : tree.log() + "/ckptlog." + std::to_string(runs[0].pid);
    EXPECT_EQ(expected, runs[0].log);
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_TRUE(journaled(CHECKPOINT, "signal 15")) << allText();
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
    EXPECT_EQ(1, log.count("Sending SIGTERM to pid " + std::to_string(runs[0].pid))) << allText();
}

INSTANTIATE_TEST_SUITE_P(Flags, CkptHelperEnvironmentTest,
                         ::testing::Values(EnvCase{"FlagOn", "D_ALWAYS D_CKPT", nullptr, nullptr},
                                           EnvCase{"FlagOnPreset", "D_ALWAYS D_CKPT", "/var/preset.log",
                                                   "/var/preset.log"},
                                           EnvCase{"FlagOff", "D_ALWAYS", nullptr, "-"}),
                         [](const ::testing::TestParamInfo<EnvCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
