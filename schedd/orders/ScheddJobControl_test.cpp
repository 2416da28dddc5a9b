// A job's programs ask a running Quivr_schedd through the API whether a job
// still exists (72), complete an interactive job (89) and remove, vacate,
// hold or signal its steps (220), as the job's owner ("nobody"), another
// user, the administrator ("daemon") or a daemon (the test). Three fake
// start daemons (hostC, hostD, hostE) journal the orders the steps'
// machines get; the fake central manager (hostB) what it is told.
#include <string>
#include <vector>

#include "ScheddMachinesTest.h"

namespace qvharness {
namespace {

const char* const OWNER = ORDINARY_NAME;
const char* const OTHER_OWNER = "qvowner";  // a user no sender is
// A fixed time, so that a case can send exactly this value or one second more.
const time_t SUBMITTED = 1700000000;
const int NO_FIELD = -99999;  // a field left out of the request
const char* const REQUEST_NAME = "carol";  // the user name of the step control requests

// One entry to a line, for the failure messages.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Stores a two-step job and starts the daemon on it with serveJob, then plays a client with
// request. A test sets job_step_type, where it matters, before serveJob, because the job is stored
// there.
class ScheddJobControlTest : public ScheddMachinesTest {
protected:
    // Job 7 of `owner`: step 0 on hostC and hostD, step 1 on hostE, both
    // running and restartable; the daemon serving, the fakes up.
    void serveJob(const char* owner, int container = 0) {
        job_submit_time = SUBMITTED;
        StepSpec first = onThreeMachines(Step::STATE_RUNNING, Status::STATE_RUNNING, StepVars::STEPVARS_FLAG_RESTART);
        first.machines = {"hostC", "hostD"};
        first.container = container;
        // Copied after container is set, so both steps share it and differ in their machines
        // alone.
        StepSpec second = first;
        second.machines = {"hostE"};
        // A fatal assertion leaves just the function it stands in; this wrapper makes serveJob
        // stop too instead of serving without the job.
        ASSERT_NO_FATAL_FAILURE(storeJob(7, {first, second}, "_Quiverstak_scheduler_ID_", owner));
        ASSERT_NO_FATAL_FAILURE(serve());
    }

    // One request as `who` from hostA, followed at once by the end of the
    // connection, which the daemon reads once the request is done: every
    // answer is read until it closes.
    std::vector<int> request(Who who, int code, const Body& body) {
        // Stays empty when an assertion inside the lambda fails, since that leaves the lambda
        // alone; the caller's comparison with the expected answers then fails as well.
        std::vector<int> answers;
        // The connection is opened inside runAs, so that it belongs to the user the case is about.
        runAs(who, [&] {
            FakePeer program(block, "hostA");
            ASSERT_TRUE(program.connect(address(), SCHEDD_PORT));
            Header header;
            header.origin = QV_XactAPI;
            header.destination = QV_XactSchedd;
            ASSERT_TRUE(program.send(code, body, header));
            ASSERT_TRUE(program.sendEndOfTransmission());
            // Reads until no further answer comes; the bound of 10 keeps a daemon that goes on
            // answering from holding the test up. Collecting them all lets a case check the number
            // of answers as well as their values.
            for (int answer = program.ack(); answer != FakePeer::NO_ACK && answers.size() < 10; answer = program.ack())
                answers.push_back(answer);
            EXPECT_TRUE(program.closedByPeer(10000));
        });
        return answers;
    }

    // Rescripts the three fakes so that each reports the given state for the step it runs,
    // matching the layout in serveJob.
    void reportEverywhere(Status::state_code state) {
        for (const char* host : {"hostC", "hostD", "hostE"}) {
            // Compared as a std::string, because == between two char pointers would compare
            // addresses.
            std::string step = host == std::string("hostE") ? "hostA.7.1" : "hostA.7.0";
            ASSERT_TRUE(fakes.rescript(host, "report 0 63 step=" + step + " state=" + std::to_string((int)state) + "\n"))
                << host;
        }
    }
};

// ---- 72 and 89 -----------------------------------------------------------

struct CheckCase {
    const char* name;
    int code;
    Who who;
    const char* job;
    int submitted;  // NO_FIELD: the time is left out
    int answer;
    const char* line;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ScheddJobCheckTest : public ScheddJobControlTest, public ::testing::WithParamInterface<CheckCase> {};

// The job belongs to OTHER_OWNER, whom no sender is. The check with the right time still answers 0
// to an ordinary user, so it does not depend on ownership, while a completion by the same user is
// refused.
TEST_P(ScheddJobCheckTest, AnswersOneIntAndMinusOneForEveryFailure) {
    const CheckCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveJob(OTHER_OWNER));
    Body body;
    body.str(c.job);
    // Without the time the body ends after the job id, and the daemon's read of the next field
    // fails.
    if (c.submitted != NO_FIELD) body.i32(c.submitted);
    // Compares the whole list, so a second answer would fail the case too.
    EXPECT_EQ(std::vector<int>{c.answer}, request(c.who, c.code, body)) << log.text();
    EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
}

// For hostA.7, submitted at 1700000000, the same time answers 0 and 1700000001 answers -1: the id
// alone does not identify a job. The completion that lacks its time comes from the administrator,
// so that the sender's rights are not what fails it.
INSTANTIATE_TEST_SUITE_P(
    Requests, ScheddJobCheckTest,
    ::testing::Values(
        CheckCase{"TheRightSubmissionTime", JobCheckCmd, ORDINARY_USER, "hostA.7", (int)SUBMITTED, 0,
                  "JobCheckCmd: Received job id hostA.7 submission time"},
        CheckCase{"AnotherSubmissionTime", JobCheckCmd, ORDINARY_USER, "hostA.7", (int)SUBMITTED + 1, -1,
                  "JobCheckCmd: found wrong job with id=hostA.7"},
        CheckCase{"AnUnknownJob", JobCheckCmd, ORDINARY_USER, "hostA.8", (int)SUBMITTED, -1,
                  "JobCheckCmd: Cannot find ScheddJob for job hostA.8."},
        CheckCase{"NoSubmissionTime", JobCheckCmd, ORDINARY_USER, "hostA.7", NO_FIELD, -1,
                  "JobCheckCmd: Error receiving job submission time from API."},
        CheckCase{"CompletionByAnotherUser", CompleteJobCmd, ORDINARY_USER, "hostA.7", (int)SUBMITTED, -1,
                  "CompleteJobCmd: The sender may not complete job hostA.7."},
        CheckCase{"CompletionOfAnUnknownJob", CompleteJobCmd, ADMINISTRATOR, "hostA.8", (int)SUBMITTED, -1,
                  "CompleteJobCmd: Cannot find ScheddJob for job hostA.8."},
        CheckCase{"CompletionWithoutSubmissionTime", CompleteJobCmd, ADMINISTRATOR, "hostA.7", NO_FIELD, -1,
                  "CompleteJobCmd: Error receiving job submission time from API."}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// completed decides both the answer, 0 or -1, and whether the three machines must get the order.
struct CompletionCase {
    const char* name;
    Who who;
    const char* owner;
    bool completed;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class ScheddJobCompletionTest : public ScheddJobControlTest, public ::testing::WithParamInterface<CompletionCase> {};

// The owner or an administrator completes an interactive job: each machine
// of its steps gets the complete order. Anyone else is answered -1 and the
// job is left as it was.
TEST_P(ScheddJobCompletionTest, OnlyTheOwnerOrAnAdministratorCompletesTheJob) {
    const CompletionCase& c = GetParam();
    // Set before serveJob, which stores the job.
    job_step_type = Job::INTERACTIVE;
    ASSERT_NO_FATAL_FAILURE(serveJob(c.owner));
    Body body = Body().str("hostA.7").i32((int)SUBMITTED);
    EXPECT_EQ(std::vector<int>{c.completed ? 0 : -1}, request(c.who, CompleteJobCmd, body)) << log.text();
    for (const char* host : {"hostC", "hostD", "hostE"}) {
        if (c.completed) {
            // Step 0 runs on hostC and hostD and step 1 on hostE, so finding the order on all
            // three shows that both steps were completed.
            EXPECT_TRUE(fakes.waitForLines(host, "code=89", 1)) << host << ": " << joined(fakes.journal(host));
        } else {
            // Absence can only be shown by waiting, so the wait is cut to 500 here. The answer has
            // already been read by then.
            EXPECT_FALSE(fakes.waitForLines(host, "code=89", 1, 500)) << host << ": " << joined(fakes.journal(host));
        }
    }
    if (!c.completed) {
        // The machines getting nothing is not enough: the log must also show that no step entered
        // COMPLETE_PENDING.
        EXPECT_EQ(0, log.count("->COMPLETE_PENDING(new)")) << log.text();
    }
}

// The administrator and the refused user face the same owner, so the sender is the one difference
// between these two cases.
INSTANTIATE_TEST_SUITE_P(Requesters, ScheddJobCompletionTest,
                         ::testing::Values(CompletionCase{"TheOwner", ORDINARY_USER, OWNER, true},
                                           CompletionCase{"AnAdministrator", ADMINISTRATOR, OTHER_OWNER, true},
                                           CompletionCase{"AnotherUser", ORDINARY_USER, OTHER_OWNER, false}),
                         [](const ::testing::TestParamInfo<CompletionCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- 220 ---------------------------------------------------------------

struct ControlCase {
    const char* name;
    Who who;
    const char* owner;
    int container;
    bool interactive;
    const char* id;
    int type;
    const char* verify;
    int signal_given;
    std::vector<int> answers;
    const char* order;    // the job command every machine gets; null: none
    const char* message;  // in the first step's messages; null: not looked at
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ScheddStepControlTest : public ScheddJobControlTest, public ::testing::WithParamInterface<ControlCase> {};

// Sends one control request for the job and checks three things in turn: the answers, the job
// command at each machine and, where a case asks for it, the name recorded in the step's messages.
TEST_P(ScheddStepControlTest, OnlyTheOwnerAnAdministratorOrADaemonControlsTheSteps) {
    const ControlCase& c = GetParam();
    // Must come before serveJob stores the job.
    if (c.interactive) job_step_type = Job::INTERACTIVE;
    ASSERT_NO_FATAL_FAILURE(serveJob(c.owner, c.container));
    // The order is fixed: id, user name, control type, user to verify, signal, and whether the
    // signal was given. The signal is 10 in every case, so signal_given alone decides if it
    // counts.
    Body body = Body().str(c.id).str(REQUEST_NAME).i32(c.type).str(c.verify).i32(10).i32(c.signal_given);
    EXPECT_EQ(c.answers, request(c.who, JobControlSigCmd, body)) << log.text();
    for (const char* host : {"hostC", "hostD", "hostE"}) {
        if (c.order != nullptr) {
            EXPECT_TRUE(fakes.waitForLines(host, c.order, 1)) << host << ": " << joined(fakes.journal(host));
        } else {
            // The bare prefix matches a job command of any number, so a refused request must not
            // have led to a different order either.
            EXPECT_FALSE(fakes.waitForLines(host, "command=", 1, 500)) << host << ": " << joined(fakes.journal(host));
        }
    }
    if (c.message != nullptr) {
        // The acting user's name, never the one the request carries.
        std::string step = queriedStep("hostA.7.0", OWNER);
        EXPECT_NE(std::string::npos, step.find(c.message)) << c.message;
        // The request's name may appear exactly when it is the expected one. For the
        // administrator's case the message must hold ADMINISTRATOR_NAME and carol must be absent;
        // for the daemon's case carol must be there.
        EXPECT_EQ(std::string(c.message) == REQUEST_NAME, step.find(REQUEST_NAME) != std::string::npos);
    }
}

// The control types these cases send; the hold test further down sends 2 for a user hold and 3 for
// a system hold.
const int REMOVE = 0, VACATE = 1, SIGNAL = 4;

// The first value of answers shows where a request ended: -3 the sender may not do this, -2 no
// such job or step, -1 an unusable id, -4 a signal request without its signal. Container steps are
// stricter: the administrator may remove but not vacate them, and their owner may not remove them.
// An interactive step asked to vacate gets command 53, the one a removal sends, instead of 56.
INSTANTIATE_TEST_SUITE_P(
    Requests, ScheddStepControlTest,
    ::testing::Values(
        ControlCase{"TheOwnerRemovesEveryStepOfTheJob", ORDINARY_USER, OWNER, 0, false, "hostA.7", REMOVE, "", 0,
                    {1, 1}, "command=53", nullptr},
        ControlCase{"AUserNamingAnotherUser", ORDINARY_USER, OTHER_OWNER, 0, false, "hostA.7", REMOVE, "bob", 0,
                    {-3}, nullptr, nullptr},
        ControlCase{"AUserNamingTheOwner", ORDINARY_USER, OTHER_OWNER, 0, false, "hostA.7", REMOVE, OTHER_OWNER, 0,
                    {-3}, nullptr, nullptr},
        ControlCase{"AUserNamingNobody", ORDINARY_USER, OTHER_OWNER, 0, false, "hostA.7", SIGNAL, "", 1, {-3},
                    nullptr, nullptr},
        ControlCase{"AnAdministratorNamingNobody", ADMINISTRATOR, OTHER_OWNER, 0, false, "hostA.7", REMOVE, "", 0,
                    {1, 1}, "command=53", ADMINISTRATOR_NAME},
        ControlCase{"ADaemonActsForTheUserItNames", DAEMON_USER, OTHER_OWNER, 0, false, "hostA.7", VACATE, "", 0,
                    {1, 1}, "command=56", REQUEST_NAME},
        ControlCase{"AContainerStepRemovedByAnAdministrator", ADMINISTRATOR, OTHER_OWNER, 1, false, "hostA.7",
                    REMOVE, "", 0, {1, 1}, "command=53", nullptr},
        ControlCase{"AContainerStepNotVacatedByAnAdministrator", ADMINISTRATOR, OTHER_OWNER, 1, false, "hostA.7",
                    VACATE, "", 0, {-3}, nullptr, nullptr},
        ControlCase{"AContainerStepNotRemovedByItsOwner", ORDINARY_USER, OWNER, 1, false, "hostA.7", REMOVE, "", 0,
                    {-3}, nullptr, nullptr},
        ControlCase{"AnInteractiveStepAskedToVacateIsRemoved", ORDINARY_USER, OWNER, 0, true, "hostA.7", VACATE, "",
                    0, {1, 1}, "command=53", "The job step was cancelled by nobody at: "},
        ControlCase{"ARemoveWithItsSignal", ORDINARY_USER, OWNER, 0, false, "hostA.7", REMOVE, "", 1, {1, 1},
                    "command=53", nullptr},
        ControlCase{"ASignalWithItsValue", ORDINARY_USER, OWNER, 0, false, "hostA.7", SIGNAL, "", 1, {1, 1},
                    "command=219", nullptr},
        ControlCase{"ASignalWithoutItsValueCarriesOver", ORDINARY_USER, OWNER, 0, false, "hostA.7", SIGNAL, "", 0,
                    {-4, -4}, nullptr, nullptr},
        ControlCase{"AnUnknownJob", ORDINARY_USER, OWNER, 0, false, "hostA.8", REMOVE, "", 0, {-2}, nullptr, nullptr},
        ControlCase{"AnIdThatIsNoId", ORDINARY_USER, OWNER, 0, false, "nothing", REMOVE, "", 0, {-2}, nullptr,
                    nullptr},
        ControlCase{"AnEmptyId", ORDINARY_USER, OWNER, 0, false, "", REMOVE, "", 0, {-1}, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// A step the daemon does not hold answers -2, which the later answers
// carry, and the central manager hears it was removed.
TEST_F(ScheddJobControlTest, AMissingStepAnswersMinusTwoAndIsReportedRemoved) {
    ASSERT_NO_FATAL_FAILURE(serveJob(OWNER));
    // Job 7 has steps 0 and 1, so hostA.7.5 names a step that does not exist in a job that does.
    Body body = Body().str("hostA.7.5").str("").i32(REMOVE).str("").i32(0).i32(0);
    EXPECT_EQ(std::vector<int>{-2}, request(ORDINARY_USER, JobControlSigCmd, body)) << log.text();
    // The report to the central manager is not tied to the client's answer, so it is waited for
    // separately.
    EXPECT_TRUE(waitUntil([&] { return !reports(JobRemovedCmd).empty(); }, 10000)) << log.text();
    std::vector<unsigned> body_words = reports(JobRemovedCmd)[0].body;
    WordReader words(body_words);
    std::string sid;
    // The step id is the first field of the report.
    ASSERT_TRUE(words.str(sid));
    EXPECT_EQ("hostA.7.5", sid);
}

// A field that cannot be read answers -1 and changes nothing.
TEST_F(ScheddJobControlTest, AnUnreadableFieldAnswersMinusOne) {
    ASSERT_NO_FATAL_FAILURE(serveJob(OWNER));
    // Ends after the fourth field, so the signal is the first one that cannot be read, as the log
    // line below confirms. The fields before it are complete and name a real job, so nothing else
    // stops the request.
    Body body = Body().str("hostA.7").str("").i32(REMOVE).str("");
    EXPECT_EQ(std::vector<int>{-1}, request(ORDINARY_USER, JobControlSigCmd, body)) << log.text();
    EXPECT_TRUE(log.waitForLine("TERMINATE_STEP: Error receiving signal from API.", 10000)) << log.text();
    EXPECT_FALSE(fakes.waitForLines("hostC", "command=", 1, 500));
}

// The parameter is true for a system hold and false for a user hold.
class ScheddStepHoldTest : public ScheddJobControlTest, public ::testing::WithParamInterface<bool> {};

// The holds set their flag and time and vacate the step; back from its
// machines it is stored held.
TEST_P(ScheddStepHoldTest, AHoldSetsItsFlagAndTimeAndVacatesTheStep) {
    bool system = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveJob(OWNER));
    Who who = system ? ADMINISTRATOR : ORDINARY_USER;
    // The administrator sends type 3 for the system hold, the owner type 2 for the user hold.
    Body body = Body().str("hostA.7").str("").i32(system ? 3 : 2).str("").i32(0).i32(0);
    // Taken before the request, so a hold time set by it cannot be earlier.
    time_t asked = time(nullptr);
    EXPECT_EQ((std::vector<int>{1, 1}), request(who, JobControlSigCmd, body)) << log.text();
    // Both holds reach the machines as command 56, the same order a plain vacate gives.
    for (const char* host : {"hostC", "hostD", "hostE"})
        EXPECT_TRUE(fakes.waitForLines(host, "command=56", 1)) << host << ": " << joined(fakes.journal(host));
    // The fakes report the steps vacated once the order is known to have arrived; until then the
    // steps wait in VACATE_PENDING.
    ASSERT_NO_FATAL_FAILURE(reportEverywhere(Status::STATE_VACATED));
    // One such change for each of the two steps. Reading the stored steps earlier could find them
    // before they were back in IDLE.
    ASSERT_TRUE(waitUntil([&] { return log.count("VACATE_PENDING(cur)->IDLE(new)") == 2; }, 10000)) << log.text();
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(2u, steps.size());
    for (Step* step : steps) {
        int flag = system ? Step::FLAG_SYSTEM_HOLD : Step::FLAG_USER_HOLD;
        // Masked, so that other flags of the step do not matter.
        EXPECT_EQ(flag, step->flags() & flag) << step->id().c_str();
        // The two holds keep their times in different fields, so the one belonging to the
        // requested hold is read.
        EXPECT_GE(system ? step->lastSystemHoldTime() : step->holdTime(), asked) << step->id().c_str();
    }
}

// Bool() runs the test with false and then true, named UserHold and SystemHold.
INSTANTIATE_TEST_SUITE_P(Holds, ScheddStepHoldTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "SystemHold" : "UserHold");
});

}  // namespace
}  // namespace qvharness
