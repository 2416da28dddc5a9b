// The owner's mail about a step's end, through the mail sink, and the
// owner's tracker program, run as the owner, on the in-process daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "MailSink.h"
#include "ScheddInProcessDaemon.h"
#include "ScheddTestJobs.h"
#include "WmJob.h"
#include "job/Credential.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "support/SignalThreadEnvironment.h"
#include "util/LocalMailer.h"
#include "util/MailSettings.h"

namespace {

using qvharness::MailSink;

// A file that cannot be opened yields an empty string, not an error, so a caller cannot tell a
// missing file from an empty one. AnUnknownOwnerEndsTheChildUnrun depends on that.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A filed batch job "ml.<number>" of one step on machine "mailhost" with a
// master task, owned by `owner`, with fixed times (in UTC): submitted
// 1700000000, started a minute later, ended 3661 s after the submission.
class StepMailTest : public ::testing::Test {
protected:
    // The sink takes its folder from dir, so dir must be constructed first, which the order of the
    // member declarations ensures.
    StepMailTest() : sink(QV_MAIL_CAPTURE, dir.path("mail")) {
        // The expected bodies hold formatted dates, which would shift with the zone of the machine
        // running the test. tzset makes the C library take up the new TZ at once.
        setenv("TZ", "UTC", 1);
        tzset();
        MailSettings::setMailProgram(sink.program().c_str());
    }
    ~StepMailTest() override {
        // ss stays null until file() has found the step, as in a skipped tracker test. Otherwise
        // the step reference taken by findStep is given back first, then the job is unfiled, and
        // the fixture's own job reference goes last.
        if (ss != nullptr) {
            ss->rel_stepRef("test");
            unfileJob(wm(), job);
            job->rel_ref("test");
        }
        // The mail program setting outlives the fixture, so it is reset before the sink that
        // supplied the program is destroyed.
        MailSettings::setMailProgram(nullptr);
    }

    // A failed ASSERT in here only leaves this function, so tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop before they use a null ss. The job number gives each test
    // its own step id, such as ml.3.0.
    void file(int number, const char* owner = "alice") {
        wm();
        job = makeJob("ml", number, 1, Step::STATE_RUNNING, {"mailhost"}, Status::STATE_RUNNING);
        job->name("myjob");
        job->submitHost("subhost");
        job->submitTime(1700000000);
        Credential* credential = Credential::allocate();
        credential->userName(owner);
        job->credential(*credential);
        step = static_cast<WmStep*>(job->steps()->first());
        Node* node = Node::allocate();
        Task* task = Task::allocate();
        task->taskType(Task::MASTER);
        TaskVars* vars = TaskVars::allocate();
        vars->executable("/bin/prog");
        vars->execArgs("-x 1");
        task->taskVars(vars);
        node->addTask(task);
        step->addNode(node);
        step->startTime(1700000060);
        // The mail's Real Time counts from the submission, not from the start: 1700003661 -
        // 1700000000 = 3661 s, shown as 01:01:01. Counted from the start it would be 3601 s, or
        // 01:00:01.
        step->completionDate(1700003661);
        step->dispatchCount(2);
        struct rusage used = {};
        used.ru_utime.tv_sec = 90061;  // 1 day, 1 hour, 1 minute, 1 second
        used.ru_stime.tv_sec = 2;
        step->stepRusage()->usage(used);
        ASSERT_EQ(0, wm().insertJob(job, 0));
        ss = wm().findStep(step->id(), "test");
        ASSERT_NE(nullptr, ss);
        ASSERT_EQ(1, ss->machineCount());
        Status* status = ss->statusOf(ss->machineAt(0));
        ASSERT_NE(nullptr, status);
        // The record is a pointer to the machine's own status, not a copy. A message set through
        // completion_record[0] is therefore set on the status, and the pointer is good only as
        // long as the status lives.
        ss->completion_record[0] = status;
    }

    // Takes the step's lock itself, so callers release it first. It enters at sendMail, while the
    // interactive job test goes through notifyUser.
    void send(WmDaemon::MailId id, Step::state_code state) {
        ss->Lock("test");
        wm().sendMail(ss, id, state);
        ss->UnLock("test");
    }

    // Declared before sink because members are built in this order and destroyed in reverse: the
    // folder exists before the sink uses it and outlasts it.
    ScratchDir dir;
    MailSink sink;
    WmJob* job = nullptr;
    WmStep* step = nullptr;
    ScheddStep* ss = nullptr;
};

// The whole body for the values set by file() and the test. The step total is user plus system
// time, 90061 + 2 = 90063 s, or 1 day 01:01:03. The starter's times are zero because the fixture
// records no usage for it.
const char* const COMPLETION_MAIL =
    "\n"
    "Quiverstack Job Step: ml.1.0\n"
    "\tExecutable: /bin/prog\n"
    "\tExecutable arguments: -x 1\n"
    "\tState for machine: mailhost\n"
    "\tThe step ended with exit status 3.\n"
    "This job step was dispatched to run 2 time(s).\n"
    "This job step was rejected by Starter 1 time(s).\n"
    "Submitted at: Tue Nov 14 22:13:20 2023\n"
    "Started at: Tue Nov 14 22:14:20 2023\n"
    "Completed at: Tue Nov 14 23:14:21 2023\n"
    "               Real Time:   0 01:01:01\n"
    "      Job Step User Time:   1 01:01:01\n"
    "    Job Step System Time:   0 00:00:02\n"
    "     Total Job Step Time:   1 01:01:03\n"
    "\n"
    "       Starter User Time:   0 00:00:00\n"
    "     Starter System Time:   0 00:00:00\n"
    "      Total Starter Time:   0 00:00:00\n"
    "\n";

// The recipient is put together from the credential's user name and the job's submit host, and the
// subject is the job's name.
TEST_F(StepMailTest, TheCompletionMailGoesToTheOwnerAtTheSubmittingHost) {
    CapturedDefault captured(D_ALWAYS);
    ASSERT_NO_FATAL_FAILURE(file(1));
    ss->completion_record[0]->setMessage("The step ended with exit status 3.", Status::MSG_INFO);
    ss->reject_count = 1;
    send(WmDaemon::MailJobTerminated, Step::STATE_COMPLETED);
    // This has to be an ASSERT: going on after a timeout would index an empty message list.
    ASSERT_TRUE(sink.waitForMessages(1)) << captured.log().all();
    MailSink::Message mail = sink.messages()[0];
    EXPECT_EQ(std::vector<std::string>{"alice@subhost"}, mail.recipients());
    EXPECT_EQ("myjob", mail.header("Subject"));
    EXPECT_EQ(COMPLETION_MAIL, mail.body());
}

// A vacated step goes back to Idle, which drops its machines' statuses and
// the records pointing at them: the mail reads none of them.
TEST_F(StepMailTest, ARecordDroppedWithTheMachinesIsNotRead) {
    ASSERT_NO_FATAL_FAILURE(file(5));
    // The text is set before the status is dropped, so a body that still used the record would
    // show the "State for machine" line looked for below.
    ss->completion_record[0]->setMessage("from the dropped status", Status::MSG_INFO);
    ss->Lock("test");
    step->removeDispatchData();
    ss->UnLock("test");
    send(WmDaemon::MailJobTerminated, Step::STATE_VACATED);
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_EQ(std::string::npos, sink.messages()[0].body().find("State for machine")) << sink.messages()[0].body();
}

// The notify address already names a host and is used as it stands: the submit host is not
// appended, and the owner gets no copy.
TEST_F(StepMailTest, TheNotifyUserAddressTakesTheMailInstead) {
    ASSERT_NO_FATAL_FAILURE(file(2));
    step->stepVars()->notifyUser("bob@example.org");
    send(WmDaemon::MailJobNotRunnable, Step::STATE_NOTRUN);
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_EQ(std::vector<std::string>{"bob@example.org"}, sink.messages()[0].recipients());
}

// Two mails go to the same sink, so the second is awaited with a count of 2 and read at index 1.
TEST_F(StepMailTest, TheOtherBodies) {
    CapturedDefault captured(D_ALWAYS);
    ASSERT_NO_FATAL_FAILURE(file(3));
    // The step's message text ends the body unchanged, including its own newline.
    step->setMessages("No machine can run it.\n");
    send(WmDaemon::MailJobNotRunnable, Step::STATE_NOTRUN);
    ASSERT_TRUE(sink.waitForMessages(1)) << captured.log().all();
    EXPECT_EQ("\nQuiverstack Job step: ml.3.0\n\tExecutable: /bin/prog\n\tExecutable arguments: -x 1\n\n"
              "No machine can run it.\n",
              sink.messages()[0].body());

    // The reject limit: the reason from the rejecting machine's record.
    ss->reject_count = 3;
    // An index into the step's machines, which selects the completion record that supplies the
    // reason.
    ss->reject_mach = 0;
    // Messages on a status add up. Both appear in the mail, each after a tab and with no newline
    // between them.
    ss->completion_record[0]->setMessage("no space", Status::MSG_ERROR);
    ss->completion_record[0]->setMessage("try later", Status::MSG_ERROR);
    send(WmDaemon::MailMaxRejects, Step::STATE_REMOVED);
    ASSERT_TRUE(sink.waitForMessages(2)) << captured.log().all();
    // The cancel line begins with the logger's command prefix, so the expected text is built from
    // the same call instead of a fixed name.
    std::string command = dprintf_command();
    EXPECT_EQ("\nQuiverstack Job Step: ml.3.0\n\tExecutable: /bin/prog\n\tExecutable arguments: -x 1\n" + command +
                  ": Step ml.3.0 has been canceled because it has been rejected 3 time(s).\n"
                  "\nThe reason for the rejection is:\n\tno space\ttry later\n"
                  "The job step was canceled at: Tue Nov 14 23:14:21 2023\n\n"
                  "Please resubmit the job.\nOr contact your System Administrator.\n",
              sink.messages()[1].body());
}

// Absence is shown without waiting for a timeout: a second notice, sent once the job is batch,
// must be the only mail. Its body says "Job step" in lower case, where the completion mail says
// "Job Step", so the match also tells which notice arrived.
TEST_F(StepMailTest, AStepOfAnInteractiveJobGetsNoMail) {
    ASSERT_NO_FATAL_FAILURE(file(4));
    job->step_type = Job::INTERACTIVE;
    ss->Lock("test");
    wm().notifyUser(ss, WmDaemon::MailJobTerminated, Step::STATE_COMPLETED);
    ss->UnLock("test");
    job->step_type = Job::BATCH;
    ss->Lock("test");
    wm().notifyUser(ss, WmDaemon::MailJobNotRunnable, Step::STATE_NOTRUN);
    ss->UnLock("test");
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_EQ(1u, sink.messages().size());
    EXPECT_NE(std::string::npos, sink.messages()[0].body().find("Quiverstack Job step: ml.4.0"));
}

TEST(UserMailTest, TheNotificationSettingChoosesWhatIsMailed) {
    using S = Step;
    using V = StepVars;
    // Codes are in wait status form: a signal number sits in the low bits and an exit status in
    // the next byte, so exit 1 is 256. NOTIFY_ERROR mails for the signal but not for the nonzero
    // exit.
    const int KILLED = 9, EXIT_1 = 1 << 8;
    struct Case {
        V::notification_t setting;
        WmDaemon::MailId id;
        S::state_code state;
        int code;
        // A set flag turns an unmailed vacate into a mailed one under NOTIFY_COMPLETE, but it does
        // not override NOTIFY_START or NOTIFY_NEVER.
        bool failed;
        bool mailed;
    } cases[] = {
        {V::NOTIFY_ALWAYS, WmDaemon::MailJobTerminated, S::STATE_VACATED, 0, false, true},
        {V::NOTIFY_ERROR, WmDaemon::MailJobTerminated, S::STATE_COMPLETED, EXIT_1, false, false},
        {V::NOTIFY_ERROR, WmDaemon::MailJobTerminated, S::STATE_COMPLETED, KILLED, false, true},
        {V::NOTIFY_ERROR, WmDaemon::MailJobTerminated, S::STATE_REMOVED, 0, true, true},
        {V::NOTIFY_ERROR, WmDaemon::MailJobNotRunnable, S::STATE_NOTRUN, 0, false, true},
        {V::NOTIFY_ERROR, WmDaemon::MailMaxRejects, S::STATE_REJECTED, 0, false, true},
        {V::NOTIFY_ERROR, WmDaemon::MailCompleteNonrestartableJob, S::STATE_REMOVED, 0, false, true},
        {V::NOTIFY_COMPLETE, WmDaemon::MailJobTerminated, S::STATE_VACATED, 0, false, false},
        {V::NOTIFY_COMPLETE, WmDaemon::MailJobTerminated, S::STATE_COMPLETED, EXIT_1, false, true},
        {V::NOTIFY_COMPLETE, WmDaemon::MailMaxRejects, S::STATE_REJECTED, 0, false, true},
        {V::NOTIFY_COMPLETE, WmDaemon::MailJobTerminated, S::STATE_VACATED, 0, true, true},
        {V::NOTIFY_START, WmDaemon::MailMaxRejects, S::STATE_REJECTED, 0, true, false},
        {V::NOTIFY_NEVER, WmDaemon::MailJobTerminated, S::STATE_COMPLETED, KILLED, true, false},
        {V::NOTIFY_REF, WmDaemon::MailJobNotRunnable, S::STATE_NOTRUN, 0, false, false},
    };
    // Rows have no names, so the index, counted from 0, identifies a failing one.
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.mailed, WmDaemon::mailWanted(c.setting, c.id, c.state, c.code, c.failed)) << "row " << row;
        row++;
    }
}

// Labels are right-aligned in 25 columns so the times line up. 90061 s splits into 1 day and
// 01:01:01, and zero days are still printed.
TEST(UserMailTest, DurationsAreDaysAndClockTime) {
    LocalMailer mailer;
    WmDaemon::mailFormatTime(mailer, "Real Time:", 86400 + 3600 + 60 + 1);
    WmDaemon::mailFormatTime(mailer, "Total Job Step Time:", 59);
    EXPECT_STREQ("               Real Time:   1 01:01:01\n"
                 "     Total Job Step Time:   0 00:00:59\n",
                 mailer.body().c_str());
}

// ---- The tracker ------------------------------------------------------------

class TrackerTest : public StepMailTest {
protected:
    // A tracker that records its arguments and user id and writes 300
    // bytes to its standard error, in a folder anyone may write.
    void writeTracker() {
        chmod(dir.path("").c_str(), 0777);
        tracker = dir.path("tracker.sh");
        std::ofstream out(tracker);
        out << "#!/bin/sh\n"
            << "echo \"$@\" > " << dir.path("args") << "\n"
            << "id -u > " << dir.path("uid") << "\n"
            << "printf '%300s' '' | tr ' ' x >&2\n";
        // Closing flushes the buffered script to disk, and the system can refuse to execute a file
        // that is still open for writing.
        out.close();
        chmod(tracker.c_str(), 0755);
        // Needs file() to have run, since step is null before it.
        step->stepVars()->trackerProgram(tracker.c_str());
    }

    std::string tracker;
};

TEST_F(TrackerTest, ItRunsAsTheOwnerWithTheStepsArguments) {
    // Only root can switch the child to another user.
    if (geteuid() != 0) GTEST_SKIP() << "runs the tracker as another user";
    CapturedDefault captured(D_ALWAYS);
    ASSERT_NO_FATAL_FAILURE(file(10, "nobody"));
    ASSERT_NO_FATAL_FAILURE(writeTracker());
    // The tracker receives the raw wait status, 3 << 8 = 768, not the exit code 3. With no tracker
    // argument set, its place is filled by "ARG NOT SET".
    step->returnCode(3 << 8);
    EXPECT_EQ(0, wm().trackerProcess(ss, Step::STATE_COMPLETED)) << captured.log().all();
    EXPECT_EQ("ml.10.0 ARG NOT SET COMPLETED 768\n", fileText(dir.path("args")));
    EXPECT_EQ("65534\n", fileText(dir.path("uid")));
    EXPECT_EQ(1, captured.log().count("Output from monitor program:"));
    // In pieces of at most 132 bytes, each logged after a tab.
    std::string pieces = "\t" + std::string(132, 'x') + "\t" + std::string(132, 'x') + "\t" + std::string(36, 'x');
    // The script's 300 bytes split into 132 + 132 + 36.
    EXPECT_NE(std::string::npos, captured.log().all().find(pieces)) << captured.log().all();
}

TEST_F(TrackerTest, AnUnknownOwnerEndsTheChildUnrun) {
    if (geteuid() != 0) GTEST_SKIP() << "sets a child's credentials";
    CapturedDefault captured(D_ALWAYS);
    ASSERT_NO_FATAL_FAILURE(file(11, "no_such_owner_qv"));
    ASSERT_NO_FATAL_FAILURE(writeTracker());
    step->stepVars()->trackerArgument("given");
    // The result is a wait status, so the child's exit code has to be extracted with WEXITSTATUS.
    int status = wm().trackerProcess(ss, Step::STATE_RUNNING);
    EXPECT_EQ(255, WEXITSTATUS(status));
    EXPECT_EQ(1, captured.log().count("Error: cannot set user to no_such_owner_qv. errno = ")) << captured.log().all();
    // It never ran.
    EXPECT_EQ("", fileText(dir.path("args")));
}

}  // namespace
