// Quivr_master running the migrate and resume helpers for migrate orders
// (238): the helpers' arguments, their output as progress and status, each
// outcome as the requesting job-queue daemon's updates (239), helpers that
// fill both pipes, faulty orders and the senders it takes orders from.
#include <gtest/gtest.h>
#include <signal.h>
#include <algorithm>

#include "StsnHelperTest.h"

namespace qvharness {
namespace {

const char* const MIGRATE = "qv_stsn-migrate";
const char* const RESUME = "qv_stsn-resume";

// Builds the body of one order and holds one reference on it for the scope of the object. Copying
// is deleted because a second destructor would release the same reference again.
struct MigrateOrder {
    MigrateParms* parms = new MigrateParms;
    MigrateOrder(const std::string& step, int type, const std::vector<std::string>& from, bool verbose,
                 Credential* cred, const std::string& job = "stsn 1") {
        parms->get_ref("MigrateOrder");
        parms->step_id = step.c_str();
        parms->migrate_type_value = type;
        parms->stasisnet_job_id = job.c_str();
        parms->message_option = verbose ? MigrateParms::MIGRATE_MESSAGE_VERBOSE : MigrateParms::MIGRATE_MESSAGE_NONE;
        for (const std::string& h : from) parms->from_list.insert(h.c_str());
        // The target is the same for every order, which is why the expected arguments below name
        // hostE literally.
        parms->to_list.insert("hostE");
        parms->credential(cred);
    }
    ~MigrateOrder() { parms->rel_ref("MigrateOrder"); }
    MigrateOrder(const MigrateOrder&) = delete;
    MigrateOrder& operator=(const MigrateOrder&) = delete;
};

struct Update {
    int event;
    int rc;
    // An empty text demands an empty message; any other text only has to occur somewhere in it.
    const char* message;  // a text of the message
    // Left empty where the status is not to be compared.
    std::vector<int> status;
};

struct MigrateCase {
    const char* name;
    int type;
    std::vector<std::string> from;
    bool verbose;
    // The lines the helper plays, handed to script() before the order is sent.
    const char* script;
    bool abort;
    std::vector<Update> updates;  // one of each event at most
};

// The number of source hosts decides a case: the same helper output with the values 5 and 7 gives
// MIGRATE_PAUSED for two hosts and MIGRATE_FAILED_VACATE_JOB for three.
const std::vector<std::string> TWO = {"hostB", "hostC"};
const std::vector<std::string> THREE = {"hostB", "hostC", "hostD"};
const char* const STATUS_5_7 = "out $$qv_stsn-migrate:done|0|5|7\n";

class MigrateOrdersTest : public StsnHelperTest {};

// Runs each case against one master: write the helper's script, send the order, abort it if the
// case says so, wait for the end, then compare the updates and the way the helper was started.
// Step ids carry the case name, so the updates of one case are not mixed up with those of another.
TEST_F(MigrateOrdersTest, EachOutcomeReachesTheRequester) {
    using U = MigrateUpdateData;
    // A named string, because the cases keep only its c_str() pointer and it has to outlive them.
    const std::string progress_then_status = std::string("out moving memory\n") + STATUS_5_7;
    // Exit3 shows that a non-zero exit outweighs a status already printed: the update is
    // MIGRATE_FAILED with the standard error text. MarkerSplitBetweenReads expects the progress to
    // stop right before the marker, although the marker arrives in two pieces. BothPipesFull
    // writes 1 MiB to each pipe, more than a pipe holds by default, so a master that drained one
    // pipe before the other would hang with its helper.
    const MigrateCase cases[] = {
        {"VerboseTwoHosts", MigrateParms::MIGRATE_START, TWO, true, progress_then_status.c_str(), false,
         {{U::MIGRATE_MESSAGE, 0, "moving memory\n", {}}, {U::MIGRATE_PAUSED, 0, "", {5, 7}}}},
        {"ThreeHosts", MigrateParms::MIGRATE_START, THREE, false, progress_then_status.c_str(), false,
         {{U::MIGRATE_END, U::MIGRATE_FAILED_VACATE_JOB, "2512-767 Step hostA.5.ThreeHosts was vacated", {}}}},
        {"NoMarker", MigrateParms::MIGRATE_START, TWO, false, "out moving memory\nexit 0\n", false,
         {{U::MIGRATE_END, U::MIGRATE_FAILED_VACATE_JOB, "2512-767 Job step hostA.5.NoMarker was vacated", {}}}},
        {"Exit3", MigrateParms::MIGRATE_START, TWO, false,
         "out $$qv_stsn-migrate:done|0|5|7\nerr no room on hostE\nexit 3\n", false,
         {{U::MIGRATE_END, U::MIGRATE_FAILED, "no room on hostE\n", {}}}},
        {"AbortedWithoutStatus", MigrateParms::MIGRATE_START, TWO, true, "out moving memory\nwait\n", true,
         {{U::MIGRATE_MESSAGE, 0, "moving memory\n", {}},
          {U::MIGRATE_END, U::MIGRATE_FAILED, "2512-841 Checkpoint or migration failed because the process "
                                              "initiating the operation terminated abnormally (exit code = 0 "
                                              "signal = 2).", {}}}},
        {"ResumeFails", MigrateParms::MIGRATE_RESUME, TWO, true, "out resuming\nerr cannot resume\nexit 1\n", false,
         {{U::MIGRATE_MESSAGE, 0, "resuming\n", {}},
          {U::MIGRATE_END, U::MIGRATE_FAILED_VACATE_JOB, "cannot resume\n", {}}}},
        {"ResumeExit0", MigrateParms::MIGRATE_RESUME, TWO, true, "exit 0\n", false, {}},
        {"NotVerbose", MigrateParms::MIGRATE_START, TWO, false, progress_then_status.c_str(), false,
         {{U::MIGRATE_PAUSED, 0, "", {5, 7}}}},
        {"MarkerSplitBetweenReads", MigrateParms::MIGRATE_START, TWO, true,
         "part moving memory $$qv_stsn\nout -migrate:done|0|5|7\n", false,
         {{U::MIGRATE_MESSAGE, 0, "moving memory ", {}}, {U::MIGRATE_PAUSED, 0, "", {5, 7}}}},
        {"BothPipesFull", MigrateParms::MIGRATE_START, TWO, false,
         "bulk err 1048576\nbulk out 1048576\nout $$qv_stsn-migrate:done|0|5|7\nexit 3\n", false,
         {{U::MIGRATE_END, U::MIGRATE_FAILED, "xxxx\n", {}}}},
    };
    pid_t master = serve();
    for (const MigrateCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string step = std::string("hostA.5.") + c.name;
        const char* helper = c.type == MigrateParms::MIGRATE_START ? MIGRATE : RESUME;
        script(helper, c.script);
        // Runs and journal entries add up over the cases, so both counts are taken before the
        // order goes out and only the difference is judged.
        size_t runs_before = starts(helper).size();
        int waits_before = journalCount(helper, "waiting");
        MigrateOrder order(step, c.type, c.from, c.verbose, userCredential());
        ASSERT_TRUE(sendMigrate(*order.parms));
        if (c.abort) {
            // The abort is sent only once the helper is known to be waiting; sent earlier, it
            // could find no running helper to interrupt.
            ASSERT_TRUE(journaled(helper, "waiting", waits_before + 1)) << allText();
            // An abort order needs just the step and the type: it has no source hosts and no
            // credential.
            MigrateOrder abort(step, MigrateParms::MIGRATE_ABORT, {}, false, nullptr);
            ASSERT_TRUE(
                abortUntil([&] { return sendMigrate(*abort.parms); }, [&] { return migrateEnded(step, 1); }))
                << allText();
        }
        // A resume that succeeds sends no update, so the master's log line is the only sign that
        // the helper has ended.
        if (c.updates.empty()) {
            ASSERT_TRUE(log.waitForLine(step + ": /qv_stsn-resume exits with rc=0", 20000)) << allText();
        } else {
            // This has to hold for MIGRATE_PAUSED as well, since a successful start sends no
            // MIGRATE_END.
            ASSERT_TRUE(migrateEnded(step)) << allText();
            // Each update goes unanswered on a connection of its own, so the
            // receiver may serve two of them in either order: they are
            // compared by event.
            waitUntil([&] { return migrateUpdates(step).size() >= c.updates.size(); }, 20000);
            std::vector<MigrateUpdateSeen> got = migrateUpdates(step);
            // The wait above only gives late updates time and its result is not used; a missing or
            // surplus update fails here, before the loop indexes both lists together.
            ASSERT_EQ(c.updates.size(), got.size());
            std::vector<Update> want = c.updates;
            // Generic, because it sorts two different types by the same field. With at most one
            // update of each event in a case, the sorted order is unambiguous.
            auto byEvent = [](const auto& a, const auto& b) { return a.event < b.event; };
            std::stable_sort(want.begin(), want.end(), byEvent);
            std::stable_sort(got.begin(), got.end(), byEvent);
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(want[i].event, got[i].event) << i;
                EXPECT_EQ(want[i].rc, got[i].return_code) << i;
                EXPECT_EQ(MigrateUpdateData::UPDATE_FROM_MASTER, got[i].origin);
                // Searching for an empty text would succeed in any message, so emptiness is
                // compared directly.
                if (*want[i].message == '\0') {
                    EXPECT_EQ("", got[i].message) << i;
                } else {
                    EXPECT_NE(std::string::npos, got[i].message.find(want[i].message)) << got[i].message;
                }
                if (!want[i].status.empty()) {
                    EXPECT_EQ(want[i].status, got[i].status) << i;
                }
            }
        }
        std::vector<HelperStart> runs = starts(helper);
        // Exactly one run more than before: the order must not start its helper twice, and an
        // abort order must not start one at all.
        ASSERT_EQ(runs_before + 1, runs.size());
        std::vector<std::string> expected;
        // Only a start names hosts. ThreeHosts, for example, expects -F hostB hostC hostD -T hostE
        // -j and the job id, while a resume expects just -j and the job id.
        if (c.type == MigrateParms::MIGRATE_START) {
            expected.push_back("-F");
            expected.insert(expected.end(), c.from.begin(), c.from.end());
            expected.push_back("-T");
            expected.push_back("hostE");
        }
        expected.push_back("-j");
        expected.push_back("stsn 1");
        // The job id contains a space and must still arrive as one argument, which shows that the
        // vector is not split on the way.
        EXPECT_EQ(expected, runs.back().args);
        EXPECT_EQ(user_uid, runs.back().uid);
        // The helper leads its own process group, as set by initialize() in the child.
        EXPECT_EQ(runs.back().pid, runs.back().pgid);
    }
    // The progress is logged whatever the option.
    EXPECT_NE(std::string::npos, log.text().find("hostA.5.NotVerbose: /qv_stsn-migrate messages:\nmoving memory"));
    // A helper's standard error is kept up to 64 KiB.
    for (const MigrateUpdateSeen& u : migrateUpdates("hostA.5.BothPipesFull")) {
        // The helper wrote 1048576 bytes to standard error, and the message holds exactly the
        // 65536 that are kept.
        EXPECT_EQ(65536u, u.message.size());
    }
    // Nothing came for the resume that succeeded, though later orders'
    // updates did.
    EXPECT_TRUE(migrateUpdates("hostA.5.ResumeExit0").empty());
    // SIGTERM must lead to an orderly end with exit code 0, not to death by the signal.
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
}

// An order with one defect, and how the master shows that it has dealt with it.
struct FaultyCase {
    const char* name;
    const char* step;
    int type;
    bool credential;
    // Passed on to sendMigrate; 0 sends the order whole.
    size_t cut_words;
    Who who;
    int rc;               // of the one MIGRATE_END; -1: no update
    // Where an update is expected, its message must contain this text too. Null when no log line
    // is waited for.
    const char* logged;   // a text of the master's log line
};

// Sends orders that must not start a helper, then a good one that proves the master still serves.
TEST_F(MigrateOrdersTest, AnOrderThatCannotRunIsAnsweredOnce) {
    // The code depends on the type of order: without a credential a start is answered with
    // MIGRATE_FAILED, a resume with MIGRATE_FAILED_VACATE_JOB. An unknown type, a truncated body
    // and an ordinary user as sender get no update.
    const FaultyCase cases[] = {
        {"NoCredentialStart", "hostA.6.1", MigrateParms::MIGRATE_START, false, 0, DAEMON_USER,
         MigrateUpdateData::MIGRATE_FAILED, "Unable to receive credential."},
        {"NoCredentialResume", "hostA.6.2", MigrateParms::MIGRATE_RESUME, false, 0, DAEMON_USER,
         MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB, "Unable to receive credential."},
        {"NoStep", "", MigrateParms::MIGRATE_START, true, 0, DAEMON_USER, MigrateUpdateData::MIGRATE_FAILED,
         "Unable to receive job step id."},
        {"UnknownType", "hostA.6.4", 7, true, 0, DAEMON_USER, -1, "Migrate order of unknown type 7"},
        {"CutShort", "hostA.6.5", MigrateParms::MIGRATE_START, true, 3, DAEMON_USER, -1, "@@@ MigrateOrder"},
        {"OrdinaryUser", "hostA.6.6", MigrateParms::MIGRATE_START, true, 0, ORDINARY_USER, -1, nullptr},
    };
    pid_t master = serve();
    // Both helpers could run successfully, so one started by mistake would show up in the counts
    // at the end.
    script(MIGRATE, STATUS_5_7);
    script(RESUME, "exit 0\n");
    for (const FaultyCase& c : cases) {
        SCOPED_TRACE(c.name);
        MigrateOrder order(c.step, c.type, TWO, true, c.credential ? userCredential() : nullptr);
        // Counted before sending, because the two cases without a credential log the same text and
        // the first one's line must not satisfy the second.
        int lines = c.logged ? log.count(c.logged) : 0;
        ASSERT_TRUE(sendMigrate(*order.parms, c.who, c.cut_words));
        if (c.logged) {
            ASSERT_TRUE(waitUntil([&] { return log.count(c.logged) > lines; }, 20000)) << allText();
        }
        if (c.rc >= 0) {
            ASSERT_TRUE(migrateEnded(c.step)) << allText();
            std::vector<MigrateUpdateSeen> got = migrateUpdates(c.step);
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(MigrateUpdateData::MIGRATE_END, got[0].event);
            EXPECT_EQ(c.rc, got[0].return_code);
            EXPECT_NE(std::string::npos, got[0].message.find(c.logged)) << got[0].message;
        }
    }
    // A good order after them: its update is the only other one, and no
    // helper ran before it.
    MigrateOrder good("hostA.6.9", MigrateParms::MIGRATE_START, TWO, false, userCredential());
    ASSERT_TRUE(sendMigrate(*good.parms));
    ASSERT_TRUE(migrateEnded("hostA.6.9")) << allText();
    // Three faulty orders were answered, the two without a credential and the one without a step;
    // the good order makes four.
    EXPECT_EQ(4u, migrateUpdatesOf(schedd).size());
    EXPECT_EQ(1u, starts(MIGRATE).size());
    EXPECT_TRUE(starts(RESUME).empty());
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
}

// Sends a start, a resume and a checkpoint order while no helper can be found, and expects one
// failure report for each instead of silence.
TEST_F(MigrateOrdersTest, WithoutTheStarterFolderNoHelperStarts) {
    // No start daemon here, so no starter program is needed either.
    config.setMachineLines("hostA", {"startd_runs_here = false"});
    config.set("STARTER", "");
    pid_t master = serve();
    MigrateOrder order("hostA.7.0", MigrateParms::MIGRATE_START, TWO, true, userCredential());
    ASSERT_TRUE(sendMigrate(*order.parms));
    MigrateOrder resume("hostA.7.1", MigrateParms::MIGRATE_RESUME, TWO, true, userCredential());
    ASSERT_TRUE(sendMigrate(*resume.parms));
    // The checkpoint order is filled in by hand, with a reference of its own that is released once
    // the order has been sent.
    StasisnetCkptParms* ckpt = new StasisnetCkptParms;
    ckpt->get_ref("test");
    ckpt->step_id = "hostA.7.2";
    ckpt->stasisnet_job_id = "j";
    ckpt->ckpt_dir = ckptDir().c_str();
    ckpt->schedd_host = "hostA";
    ckpt->credential(userCredential());
    ASSERT_TRUE(sendCkpt(*ckpt));
    ckpt->rel_ref("test");

    // The three orders went out without waiting in between, so their reports may arrive in any
    // order; each is awaited here before the first is examined.
    ASSERT_TRUE(migrateEnded("hostA.7.0") && migrateEnded("hostA.7.1") && ckptReported("hostA.7.2")) << allText();
    const char* not_found = "errno=2 [No such file or directory]";
    std::vector<MigrateUpdateSeen> start = migrateUpdates("hostA.7.0");
    ASSERT_EQ(1u, start.size());
    // The same failure to start is reported by kind of order: MIGRATE_FAILED for the start,
    // MIGRATE_FAILED_VACATE_JOB for the resume and -1 for the checkpoint.
    EXPECT_EQ(MigrateUpdateData::MIGRATE_FAILED, start[0].return_code);
    EXPECT_NE(std::string::npos, start[0].message.find("2512-905 Cannot fork process for /qv_stsn-migrate."));
    EXPECT_NE(std::string::npos, start[0].message.find(not_found)) << start[0].message;
    std::vector<MigrateUpdateSeen> resumed = migrateUpdates("hostA.7.1");
    ASSERT_EQ(1u, resumed.size());
    EXPECT_EQ(MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB, resumed[0].return_code);
    EXPECT_NE(std::string::npos, resumed[0].message.find("2512-905 Cannot fork process for /qv_stsn-resume."));
    std::vector<CkptUpdateSeen> report = ckptUpdates(schedd, "hostA.7.2");
    ASSERT_EQ(1u, report.size());
    EXPECT_EQ(-1, report[0].return_code);
    EXPECT_NE(std::string::npos, report[0].message.find("2512-905 Cannot fork process for qv_stsn-checkpoint."));
    EXPECT_NE(std::string::npos, report[0].message.find(not_found)) << report[0].message;
    // The failed starts must not keep the master from ending normally.
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
}

}  // namespace
}  // namespace qvharness
