// The daemon's reports of step states, its hold requests, its fair-share
// data and its notices to an interactive job's submitting program, in one
// process: the daemon object (never started) queues them on its own queues
// to fake peers on loopback, which read them as the framework sends them.
// Also the per-step order base's cancel guard.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "APINotifyOutboundTransaction.h"
#include "JobStatusOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddReportingDaemon.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "fwork/AllCommands.h"
#include "support/CapturePrinter.h"
#include "util/FairShare.h"
#include "util/FairShareHashtable.h"

using namespace qvharness;

QV_REPORTING_DAEMON_ENVIRONMENT

namespace {

// Selects the tellCM overload a case calls. They differ in what follows the state: nothing more,
// the old state, a completion code or the name of a machine.
enum Variant { GENERAL, RUNNING, COMPLETION, REJECTION };
// What the report body holds after the step id and the number that begin each report. NONE means
// the body ends there.
enum Extra { NONE, HOLD_AND_VACATE, COMPLETION_CODE, REJECT_MACHINE };

struct ReportCase {
    const char* name;
    Step::state_code state;
    Variant variant;
    Step::state_code old_state;  // the running report's
    int cm_version;
    int code;
    Extra extra;
};

// GoogleTest finds this by argument type and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ScheddReportBodyTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ScheddReportBodyTest, TheStateGivesTheCodeAndTheWords) {
    const ReportCase& c = GetParam();
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    cm->answer(c.code, FakePeer::Reply::ack(1));
    ASSERT_TRUE(listen(*cm));
    // Must be set before tellCM, because the manager's version decides whether a vacate report
    // carries the extra word.
    centralManager()->setVersion(c.cm_version);
    FiledStep filed(10, c.state);
    ASSERT_NE(nullptr, filed.ss);
    // Set for every case, not just the vacate ones, so a report that wrongly carried the flag
    // would have a word left over and fail the atEnd check.
    filed.ss->step->hold_and_vacate = true;
    string reject_machine("hostC");
    // The step is locked around tellCM here and in the other tests, and let go before the test
    // waits for what the peer receives.
    filed.ss->Lock("test");
    switch (c.variant) {
    // The typed null settles the overload: a QvMCluster pointer in third place means the general
    // form, where the next case passes a state code.
    case GENERAL: wm().tellCM(filed.ss, c.state, (QvMCluster*)nullptr); break;
    case RUNNING: wm().tellCM(filed.ss, c.state, c.old_state); break;
    // This 5 is the value expected back as the last word of the body.
    case COMPLETION: wm().tellCM(filed.ss, c.state, 5, (QvMCluster*)nullptr); break;
    case REJECTION: wm().tellCM(filed.ss, c.state, reject_machine, (QvMCluster*)nullptr); break;
    }
    filed.ss->UnLock("test");
    Received r;
    ASSERT_TRUE(firstOf(*cm, c.code, r));
    WordReader words(r.body);
    std::string step_id;
    int dispatched = 0;
    ASSERT_TRUE(words.str(step_id));
    ASSERT_TRUE(words.i32(dispatched));
    EXPECT_EQ(filed.id, step_id);
    EXPECT_EQ(1234567, dispatched);
    int word = 0;
    std::string text;
    switch (c.extra) {
    case NONE: break;
    case HOLD_AND_VACATE:
        ASSERT_TRUE(words.i32(word));
        EXPECT_EQ(1, word);
        break;
    case COMPLETION_CODE:
        ASSERT_TRUE(words.i32(word));
        EXPECT_EQ(5, word);
        break;
    case REJECT_MACHINE:
        ASSERT_TRUE(words.str(text));
        EXPECT_EQ("hostC", text);
        break;
    }
    // Proves that nothing follows the expected fields. This is what tells version 201 from 202: a
    // flag sent to the older manager would be left unread here.
    EXPECT_TRUE(words.atEnd());
    // The manager's machine object outlives this case, so its version is put back for the tests
    // that run after it.
    centralManager()->setVersion(QV_PROTOCOL_VERSION);
}

// Started and Resumed report the same state, RUNNING; only the old state picks the code. The two
// Vacated rows sit on either side of the version limit, 201 without the flag and 202 with it.
// Where the variant is not RUNNING, the old state is never read.
INSTANTIATE_TEST_SUITE_P(
    States, ScheddReportBodyTest,
    ::testing::Values(
        ReportCase{"Pending", Step::STATE_PENDING, GENERAL, Step::STATE_IDLE, 230, JobStartingCmd,
                   NONE},
        ReportCase{"Started", Step::STATE_RUNNING, RUNNING, Step::STATE_PENDING, 230,
                   JobStartedCmd, NONE},
        ReportCase{"Resumed", Step::STATE_RUNNING, RUNNING, Step::STATE_RESUME_PENDING, 230,
                   JobResumedCmd, NONE},
        ReportCase{"Completed", Step::STATE_COMPLETED, COMPLETION, Step::STATE_IDLE, 230,
                   JobCompletedCmd, COMPLETION_CODE},
        ReportCase{"RejectedWithItsMachine", Step::STATE_REJECTED, REJECTION, Step::STATE_IDLE,
                   230, JobRejectedCmd, REJECT_MACHINE},
        ReportCase{"Removed", Step::STATE_REMOVED, GENERAL, Step::STATE_IDLE, 230, JobRemovedCmd,
                   NONE},
        ReportCase{"VacatedToVersion201", Step::STATE_VACATED, GENERAL, Step::STATE_IDLE, 201,
                   JobVacatedCmd, NONE},
        ReportCase{"VacatedToVersion202", Step::STATE_VACATED, GENERAL, Step::STATE_IDLE, 202,
                   JobVacatedCmd, HOLD_AND_VACATE},
        ReportCase{"Preempted", Step::STATE_PREEMPTED, GENERAL, Step::STATE_IDLE, 230,
                   JobPreemptedCmd, NONE}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// A report that must not be sent, with the one condition that stops it: a foreign scheduler, no
// manager, or a state without a code.
struct SilentCase {
    const char* name;
    Step::state_code state;
    const char* scheduler;
    bool cm_known;
    const char* line;  // the one line that says why nothing goes
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class ScheddSilentReportTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(ScheddSilentReportTest, NothingIsQueuedAndTheReasonIsLogged) {
    const SilentCase& c = GetParam();
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    ASSERT_TRUE(listen(*cm));
    FiledStep filed(20, c.state, c.scheduler);
    ASSERT_NE(nullptr, filed.ss);
    // Takes the manager away from the daemon for this case alone. It is given back below, since
    // later tests share the same daemon object.
    if (!c.cm_known) wm().reset_cm_queues(nullptr);
    // Compared with the size afterwards, so the test doesn't depend on the queue being empty at
    // the start.
    int before = wm().negotiator_job_update_queue->size();
    {
        CapturedDefault captured(D_ALWAYS);
        filed.ss->Lock("test");
        wm().tellCM(filed.ss, c.state, (QvMCluster*)nullptr);
        filed.ss->UnLock("test");
        // Exactly one line is wanted: none would leave the silence unexplained, and two would mean
        // the reason is logged twice.
        EXPECT_EQ(1, captured.log().count(c.line)) << captured.log().all();
    }
    EXPECT_EQ(before, wm().negotiator_job_update_queue->size());
    if (!c.cm_known) wm().reset_cm_queues(centralManager());
    // The queue size alone would miss a report already taken off and sent, so the peer must have
    // received nothing either.
    EXPECT_EQ(0u, cm->receivedCount());
}

// The first two rows use REMOVED, which does have a code, so only the scheduler or the missing
// manager can be what stops them. The third has both in order and fails on its state alone.
INSTANTIATE_TEST_SUITE_P(
    Reports, ScheddSilentReportTest,
    ::testing::Values(
        SilentCase{"AnOutsideSchedulersStep", Step::STATE_REMOVED, "other_scheduler", true,
                   "is not from Quivr scheduler."},
        SilentCase{"NoCentralManager", Step::STATE_REMOVED, OWN, false,
                   "2539-436 Cannot find central manager."},
        // A code the central manager has no entry for would never be
        // acknowledged and would hold up every later report.
        SilentCase{"AStateWithoutACode", Step::STATE_NOTRUN, OWN, true,
                   "tellCM: no report code for state"}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

TEST(ScheddReportOrderTest, AReportTheCentralManagerHungUpOnIsRetriedAheadOfTheNextOne) {
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    // The replies are used in turn: the first removal report is hung up on, the second is
    // acknowledged.
    cm->answer(JobRemovedCmd, {FakePeer::Reply::hangUp(), FakePeer::Reply::ack(1)});
    cm->answer(JobStartedCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(listen(*cm));
    wm().queueJobUpdateToNegotiator(new JobStatusOutboundTransaction(string("reports.30.0"), JobRemovedCmd));
    wm().queueJobUpdateToNegotiator(new JobStatusOutboundTransaction(string("reports.30.1"), JobStartedCmd));
    // The started report was queued last, so once it has arrived the journal holds everything this
    // test compares.
    ASSERT_TRUE(waitUntil([&] { return countOf(*cm, JobStartedCmd) == 1; }, 10000));
    std::vector<int> order;
    for (const Received& r : cm->journal())
        if (!r.malformed && !r.endOfTransmission()) order.push_back(r.code);
    // The removal appears twice, then the start. If a failed report went to the back of the queue,
    // the start would come second.
    EXPECT_EQ((std::vector<int>{JobRemovedCmd, JobRemovedCmd, JobStartedCmd}), order);
}

// The manager's reply, and the fair-share switch and interval that must hold after it, starting
// from on and 24.
struct FairShareCase {
    const char* name;
    int reply;
    bool on_after;
    int interval_after;
    const char* line;
};

void PrintTo(const FairShareCase& c, std::ostream* os) { *os << c.name; }

class ScheddFairShareReplyTest : public ::testing::TestWithParam<FairShareCase> {};

TEST_P(ScheddFairShareReplyTest, TheCentralManagersAnswerIsTakenWhenTheTransactionGoes) {
    const FairShareCase& c = GetParam();
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    cm->answer(SendFairShareDataCmd, FakePeer::Reply::ack(c.reply));
    ASSERT_TRUE(listen(*cm));
    // The switch and interval are process-wide, so each case sets them to the same starting point
    // before the reply can change them.
    FairShare::setOn(true);
    FairShare::setInterval(24);
    CapturedDefault captured(D_ALWAYS);
    // Not the daemon's own table: the transaction deletes it.
    wm().queueNegotiator(new SendFairShareDataOutboundTransaction(new FairShareHashtable("sent")));
    // Waits for the transaction itself to be gone, not just for the peer to receive the data: the
    // reply is acted on after the peer has sent it, so checking on arrival would be too early.
    ASSERT_TRUE(waitUntil(
        [] { return SendFairShareDataOutboundTransaction::cur_total_transactions.load() == 0; },
        10000));
    EXPECT_EQ(1, countOf(*cm, SendFairShareDataCmd));
    EXPECT_EQ(c.on_after, FairShare::isOn());
    EXPECT_EQ(c.interval_after, FairShare::interval());
    EXPECT_EQ(1, captured.log().count(c.line)) << captured.log().all();
    FairShare::setOn(false);
}

// A reply of 0 turns fair share off and leaves the interval at 24, a positive one becomes the new
// interval, and -1 changes neither. The word "sent" in the last line is the name given to the
// table above.
INSTANTIATE_TEST_SUITE_P(
    Replies, ScheddFairShareReplyTest,
    ::testing::Values(
        FairShareCase{"OffInTheCentralManager", 0, false, 24,
                      "Fair Share Scheduling is turned off in the CM"},
        FairShareCase{"ANewInterval", 48, true, 48,
                      "FAIR_SHARE_INTERVAL has been changed from 24 to 48"},
        FairShareCase{"Refused", -1, true, 24, "Failed to send data in sent to the CM."}),
    [](const ::testing::TestParamInfo<FairShareCase>& info) { return std::string(info.param.name); });

TEST(ScheddApiNoticeTest, AnInteractiveJobsProgramGetsThreeAttemptsThenTheNoticeIsDropped) {
    // The submitting program's API port, which hangs up on every notice.
    std::unique_ptr<FakePeer> api = peerOn("hostC");
    api->answer(APIEventCmd, FakePeer::Reply::hangUp());
    ASSERT_TRUE(listen(*api));
    FiledStep filed(40, Step::STATE_RUNNING);
    ASSERT_NE(nullptr, filed.ss);
    // The notice goes to the submitting host and API port stored in the job, so all three settings
    // must be in place before tellAPI.
    filed.job->step_type = Job::INTERACTIVE;
    filed.job->submitHost(string("hostC"));
    filed.job->apiPort(block().port());
    CapturedDefault captured(D_ALWAYS);
    filed.ss->Lock("test");
    wm().tellAPI(filed.ss);
    filed.ss->UnLock("test");
    // This line is logged when the notice is given up, so the attempts counted below are final.
    ASSERT_TRUE(waitUntil(
        [&] { return captured.log().count("Maximum retries exceeded for step reports.40.0") == 1; },
        10000))
        << captured.log().all();
    // Three deliveries are the first attempt and two retries, which is why the retry line is
    // expected only twice.
    EXPECT_EQ(3, countOf(*api, APIEventCmd));
    EXPECT_EQ(2, captured.log().count("Retrying notification."));
    EXPECT_EQ(1, captured.log().count("tellAPI: Sent state RUNNING to hostC."));
    // The dropped notice gave its step reference back.
    EXPECT_TRUE(waitUntil([&] { return filed.ss->activeTransActionCount() == 0; }, 10000));
}

TEST(ScheddApiNoticeTest, AResumedInteractiveStepTellsItsProgramToo) {
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    cm->answer(JobResumedCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(listen(*cm));
    std::unique_ptr<FakePeer> api = peerOn("hostC");
    api->answer(APIEventCmd, FakePeer::Reply::ack(0));
    ASSERT_TRUE(listen(*api));
    FiledStep filed(41, Step::STATE_RUNNING);
    ASSERT_NE(nullptr, filed.ss);
    filed.job->step_type = Job::INTERACTIVE;
    filed.job->submitHost(string("hostC"));
    filed.job->apiPort(block().port());
    filed.ss->Lock("test");
    // The test never calls tellAPI: the notice to the program must come out of this call, along
    // with the report to the manager.
    wm().tellCM(filed.ss, Step::STATE_RUNNING, Step::STATE_RESUME_PENDING);
    filed.ss->UnLock("test");
    Received notice;
    ASSERT_TRUE(firstOf(*api, APIEventCmd, notice));
    WordReader words(notice.body);
    std::string job_id, step_id;
    // The body begins with the job id, followed by the step id, which adds the step number to it.
    ASSERT_TRUE(words.str(job_id));
    ASSERT_TRUE(words.str(step_id));
    EXPECT_EQ("reports.41", job_id);
    EXPECT_EQ("reports.41.0", step_id);
    Received report;
    EXPECT_TRUE(firstOf(*cm, JobResumedCmd, report));
}

// A notice about a step, delivered or dropped, and whether it must hand the step over. The program
// always listens on hostC, so step_machine decides whether the notice goes to a machine of the
// step.
struct HandOverCase {
    const char* name;
    const char* step_machine;  // the machine the step runs on
    bool delivered;            // the program acknowledges, or hangs up each time
    bool handed_over;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class ScheddApiHandOverTest : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(ScheddApiHandOverTest, TheEndOfJobNoticeHandsTheStepOverOnceWhateverBecameOfIt) {
    const HandOverCase& c = GetParam();
    std::unique_ptr<FakePeer> api = peerOn("hostC");
    api->answer(APIEventCmd, c.delivered ? FakePeer::Reply::ack(0) : FakePeer::Reply::hangUp());
    ASSERT_TRUE(listen(*api));
    FiledStep filed(70, Step::STATE_RUNNING, OWN, c.step_machine);
    ASSERT_NE(nullptr, filed.ss);
    ScheddJob* sj = filed.ss->schedd_job;
    // Starts from 0 so that the value checked at the end can only come from this notice.
    sj->receivedComplete = 0;
    filed.job->step_type = Job::INTERACTIVE;
    filed.job->submitHost(string("hostC"));
    CapturedDefault captured(D_ALWAYS | D_JOB);
    // Queued straight on hostC's machine object, without tellAPI, so the notice goes there even
    // when the step runs on hostB.
    ASSERT_EQ(1, Machine::queueTransaction(Machine::get_machine("hostC"), "API", block().port(),
                                           new APINotifyOutboundTransaction(filed.ss), SockStream,
                                           0));
    // The notice holds a reference on the step while it lives, so a count of 0 means it has
    // finished with the step, whether delivered or dropped.
    ASSERT_TRUE(waitUntil([&] { return filed.ss->activeTransActionCount() == 0; }, 10000));
    // The queue gives its reference up after the notice left the step.
    ASSERT_TRUE(waitUntil(
        [&] { return countOf(*api, APIEventCmd) == (c.delivered ? 1 : 3); }, 10000));
    // The step is removed on that machine by a report made up for it.
    const char* removal = "Server (hostC) is being updated to new state (REMOVED).";
    // The removal line can appear after the notice is gone, so it is waited for where it is due.
    if (c.handed_over) {
        EXPECT_TRUE(waitUntil([&] { return captured.log().count(removal) == 1; }, 10000))
            << captured.log().all();
    }
    // A count of 1 also shows that the three failed attempts of a dropped notice hand the step
    // over once, not once per attempt.
    EXPECT_EQ(c.handed_over ? 1 : 0, sj->receivedComplete);
    EXPECT_EQ(c.handed_over ? 1 : 0, captured.log().count(removal));
}

// The first two rows differ only in delivery and both hand over; the third is delivered but the
// step runs on hostB, so nothing happens. The machine decides, not the outcome of the notice.
INSTANTIATE_TEST_SUITE_P(
    Notices, ScheddApiHandOverTest,
    ::testing::Values(HandOverCase{"DeliveredToAMachineOfTheStep", "hostC", true, true},
                      HandOverCase{"DroppedByAMachineOfTheStep", "hostC", false, true},
                      HandOverCase{"ToAMachineTheStepDoesNotRunOn", "hostB", true, false}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });

}  // namespace
