// The control orders through a running Quivr_schedd: each code of the table
// from its rightful sender and from others (the sender table; later codes
// are added as rows), the purge's requesters and hosts, the manager notices
// that move the daemon's managers, and the start daemons' versions.
#include <pwd.h>

#include <algorithm>
#include <thread>

#include "ObjectWords.h"
#include "RegistrationBody.h"
#include "ModifyBody.h"
#include "ScheddDaemonTest.h"
#include "ScheddPurgeRequest.h"
#include "ScheddStartdReports.h"
#include "ScheddState.h"
#include "SendersByUser.h"
#include "StepStartBody.h"
#include "job/CtlParms.h"
#include "job/QvModifyParms.h"
#include "sdo/QvType.h"

namespace qvharness {
namespace {

// The integer element `value`.
Body integerElement(int value) { return Body().i32(QV_IntegerType).i32(value); }

// Machine names, then one version per name, as Vector<string> and
// Vector<int> code them (count, growth step, members).
Body versions(const std::vector<std::string>& names, const std::vector<int>& numbers) {
    // Each list is written with its own count, so the two may differ in length. The short-list
    // case relies on this: two names with {231} code a 2 before the names and a 1 before the
    // single version.
    Body body;
    body.i32((int)names.size()).i32(5);
    for (const std::string& n : names) body.str(n);
    body.i32((int)numbers.size()).i32(5);
    for (int v : numbers) body.i32(v);
    return body;
}

// Serves two purposes: order() returns it when no reply int came, and a SenderCase holds it for an
// order that sends no reply. Both come from FakePeer's own value for a missing acknowledgement, so
// they can be compared directly.
const int NO_REPLY = FakePeer::NO_ACK;
// Logged when the order's command filter turns the sender away, which depends on the host it came
// from. WRONG_CLASS is the start of the line logged when the sender's class does not fit the
// command table. Keeping them apart lets a row state which of the two checks must refuse.
const char* const FILTERED = "Filter prevented transaction from executing.";
const char* const WRONG_CLASS = "refused: it takes a";

class ScheddControlTest : public ScheddDaemonTest {
protected:
    void SetUp() override {
        ScheddDaemonTest::SetUp();
        // A skip in the base set-up only returns from that function, so it has to be tested here
        // before the configuration is touched.
        if (IsSkipped()) return;
        // The purge and flush cases depend on this name: it is the one the daemon must take for
        // its administrator.
        config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
        // 0x8: the filter's refusals.
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_NETWORK 0x8");
    }

    // One order on a new connection from `host` as `who`, then the end of
    // the connection: the reply int read within `reply_ms` (0: none is
    // read), NO_REPLY when none came.
    int order(const char* host, Who who, int code, const Body& body, int reply_ms = 0,
              const Header& header = Header()) {
        // Stays NO_REPLY when no reply is asked for, and also when the connection or the send
        // fails. A fatal assertion below leaves the lambda but not order(), so the caller goes on
        // with a recorded failure and this value.
        int reply = NO_REPLY;
        runAs(who, [&] {
            FakePeer sender(block, host);
            // The timeout is set before the connection is made and only when a reply will be read;
            // otherwise the peer keeps its own default.
            if (reply_ms > 0) sender.setTimeout(reply_ms);
            ASSERT_TRUE(sender.connect(address(), SCHEDD_PORT));
            ASSERT_TRUE(sender.send(code, body, header));
            // The reply is read before the end of transmission is sent, while the daemon still has
            // the connection open for its answer.
            if (reply_ms > 0) reply = sender.ack();
            ASSERT_TRUE(sender.sendEndOfTransmission());
            // Waits up to 10 seconds for the daemon to close its side, so one order's connection
            // is over before the test sends the next. A miss is recorded but does not stop the
            // test.
            EXPECT_TRUE(sender.closedByPeer(10000));
        });
        return reply;
    }

    // The central manager's order for the whole job list from `host`:
    // whether the list came.
    bool jobListServed(const char* host) {
        // The daemon does not answer a refused order, so the only sign of a refusal is that no
        // record arrives within 1500 ms. A failed connection or send also gives false, because the
        // chain stops at the first step that fails. Unlike order(), this does not go through
        // runAs.
        FakePeer cm(block, host);
        cm.setTimeout(1500);
        std::vector<unsigned> words;
        return cm.connect(address(), SCHEDD_PORT) && cm.send(SendAllJobsCmd) &&
               cm.readRecord(words);
    }
};

// One row of the sender table: an order, the host and user it comes from, and what must be seen.
// With `served` false the test expects NO_REPLY whatever `reply` holds; `reply` then only decides
// whether it listens for an answer at all.
struct SenderCase {
    const char* name;
    int code;
    const char* host;
    Who who;
    // A function rather than a finished Body, so that the body is built when the case runs and not
    // when the table is set up. The purge bodies look up local user ids at that moment.
    Body (*body)();
    bool served;
    int reply;           // the reply int; NO_REPLY for the orders without one
    // Also used in refused rows, where this text must not appear in the log. It may be only part
    // of a line.
    const char* effect;  // the line the order logs when it is served
    // Null in the served rows, which do not read it. A refused row needs one, FILTERED or
    // WRONG_CLASS.
    const char* refusal;  // the line of a refusal
};

// googletest finds this by the argument's type and prints the row's name in its messages instead
// of the bytes of the structure.
void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class ScheddSenderTest : public ScheddControlTest,
                         public ::testing::WithParamInterface<SenderCase> {};

// Sends one row's order to a freshly started daemon and checks both the reply and the log. For an
// order without a reply the log line is the real evidence, since order() then reads nothing and
// returns NO_REPLY by itself.
TEST_P(ScheddSenderTest, OnlyTheRightfulSenderIsServed) {
    const SenderCase& c = GetParam();
    resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    // A fatal failure inside a helper ends only the helper; this wrapper ends the test too, so no
    // order is sent to a daemon that did not start.
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The order waits for this line of the daemon's start, so that the log searched afterwards
    // already holds the start-up part.
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    // A refused order is not answered: a short wait shows it.
    int reply_ms = c.reply == NO_REPLY ? 0 : c.served ? 10000 : 1500;
    // Three waits are possible. Drain has no reply, so 0 is passed and nothing is read. Flags from
    // hostB are served with reply 1, so up to 10000 ms are allowed. Flags from hostC are refused
    // although the row also holds 1, so the test listens for 1500 ms and expects NO_REPLY.
    int reply = order(c.host, c.who, c.code, c.body(), reply_ms);
    EXPECT_EQ(c.served ? c.reply : NO_REPLY, reply) << log.text();
    if (c.served) {
        // Waiting for the effect first gives the two zero counts below their meaning: by then the
        // daemon has dealt with the order, so a refusal would have been logged.
        EXPECT_TRUE(log.waitForLine(c.effect, 10000)) << log.text();
        EXPECT_EQ(0, log.count(FILTERED));
        EXPECT_EQ(0, log.count(WRONG_CLASS));
    } else {
        // The refusal has to be seen before the effect is counted. A count of 0 taken earlier
        // would also hold for an order the daemon had not yet looked at.
        EXPECT_TRUE(log.waitForLine(c.refusal, 10000)) << log.text();
        EXPECT_EQ(0, log.count(c.effect)) << log.text();
    }
}

Body noBody() { return Body(); }
// The integer 0 asks for accounting to be switched off, as the expected lines "Request received to
// disable ..." show. The same body serves both accounting orders.
Body accountingOff() { return integerElement(0); }
Body hostCName() { return Body().str("hostC"); }
// With nothing heard of hostC before, the served row expects the change "from -1 to 229".
Body oneVersion() { return versions({"hostC"}, {229}); }
Body registerSched1() { return registrationBody({{"sched1", "hostC", 9701}}, 1); }
// Sends the administrator's name together with the local id of that same name. The two must agree,
// because a name that does not belong to the id is refused with -3.
Body adminPurge() { return purgeRequest(ADMINISTRATOR_NAME, uidOf(ADMINISTRATOR_NAME), {"hostC"}); }
Body userPurge() { return purgeRequest(ORDINARY_NAME, uidOf(ORDINARY_NAME), {"hostC"}); }
// Step hostA.99.0 is not stored by these cases, so an order that passes the sender checks ends at
// the failed lookup. Its "cannot find" line proves that the body ran, without any job having to be
// set up. Most bodies below use this step or its job hostA.99.
Body unknownStepFlags() { return Body().str("hostA.99.0").i32(16); }
Body unknownStepPriority() { return Body().str("hostA.99.0").i32(7); }
Body unknownStepModify() { return modifyBody({"hostA.99.0"}, {{JOB_TRACE, Element::allocate_int(1)}}); }
Body unknownStepEligibility() { return Body().str("hostA.99.0").i32(1234); }
Body unknownJobForAnyone() { return Body().str("hostA.99").str(""); }
Body unknownStepPreempt() { return Body().str("hostA.99.0").str("").i32(0); }
Body unknownStepId() { return Body().str("hostA.99.0"); }
Body unknownStepForAnyone() { return Body().str("hostA.99.0").str(""); }
Body unknownStepFailure() { return machineFailureBody("hostA.99.0", {"hostC"}); }
// The 7 is not an order the daemon knows: the served row expects it to be logged as UNKNOWN and
// still answered with 0.
Body fairShareOrderSeven() { return Body().i32(7); }
// The number comes back in the expected line, "key 5", which shows that the body was decoded and
// not just received.
Body jobQueueKey() { return Body().i32(5); }
// The expected lines below mostly repeat the identifier that was sent, so they also show that the
// string was decoded correctly. They must match the daemon's wording exactly, including double
// blanks and full stops.
const char* const UNKNOWN_PREEMPT = "PREEMPT: Cannot find step hostA.99.0.";
const char* const UNKNOWN_RESUME = "RESUME: Cannot find step hostA.99.0.";
const char* const UNKNOWN_FAILURE = "MACH_FAILURE: Could not find corresponding ScheddStep for hostA.99.0.";
const char* const QUEUE_ENABLED = "@@@ EnableNegotiatorQueue";
const char* const FAIR_SHARE_SEVEN = "@@@ FairShareOrderCmd fairshare UNKNOWN";
// Logged with the sender's name even though the step is unknown. The sender class admits a daemon
// on hostC, and this row only shows that its report reached the body.
const char* const BARRIER_REPORT = "BARRIER: hostC is ready to barrier removal for step hostA.99.0.";
const char* const KEY_CLEARED = "@@@ ClearJobQueueKeyCmd key 5";
const char* const UNKNOWN_FLAGS = "JOB_FLAGS: Cannot find step hostA.99.0. Sending REMOVED to CM.";
const char* const UNKNOWN_PRIORITY = "PRIO: Cannot find step hostA.99.0.";
const char* const UNKNOWN_MODIFY = "MODIFY: Cannot find step hostA.99.0. No modification will be done.";
Body unknownStepNotRun() { return Body().str("hostA.99.0").str("no machine fits"); }
Body unknownStepTerminate() { return Body().str("hostA.99.0").str("alice").i32(0); }
// Here the expected line does not speak of a missing step: the daemon logs the marking for an
// unknown step as well and answers 1.
const char* const UNKNOWN_NOTRUN = "NOT_RUN: Marking step hostA.99.0 \"not runnable\".";
const char* const UNKNOWN_TERMINATE = "TERMINATE_STEP: No ScheddStep found for step hostA.99.0.";
const char* const UNKNOWN_ELIGIBILITY = "JOB ELIGIBILITY: Cannot find step hostA.99.0. Ignored!";
const char* const UNKNOWN_IDLE = "IDLE_STEP: No ScheddJob found for job hostA.99.";
const char* const UNKNOWN_DELETE = "Job hostA.99 not found";
// Asks for one machine, hostC, with one task. The structures point at one another and at arrays of
// this function, so they are valid only until it returns; the body is made from them before that.
// The cast is there because the machine's name is a non-const pointer, while the literal is const.
Body startUnknownStep() {
    int cpus[] = {0};
    qvr_task_data task = {0, 1, cpus};
    qvr_machine_data machine = {(char*)"hostC", 1, &task};
    qvr_job_step_resouce resource = {1, &machine, 0, nullptr};
    return stepStartBody("hostA.99.0", resource);
}
Body unknownStepWithPid() { return Body().str("hostA.99.0").i32(4242); }
Body unknownStepPort() { return Body().str("hostA.99.0").i32(4711); }
Body unknownStepError() { return Body().str("hostA.99.0").str("rank 3 died"); }
Body unknownJobSubmitted() { return Body().str("hostA.99").i32(1700000000); }
Body unknownJobControl() { return Body().str("hostA.99").str("").i32(0).str("").i32(0).i32(0); }
const char* const UNKNOWN_JOB_STEP = "SEND_JOB_STEP: Cannot find the data for step hostA.99.0.";
const char* const UNKNOWN_CREDENTIALS = "SEND_CREDENTIALS: Unable to find step hostA.99.0 requested by hostC.";
const char* const UNKNOWN_EXECUTABLE = "SEND_EXECUTABLE: Invalid step hostA.99.0.";
const char* const UNKNOWN_MPICH_READY = "MPICH_READY: Invalid step hostA.99.0.";
const char* const UNKNOWN_MPICH_TERMINATE = "MPICH_TERMINATE: Invalid step hostA.99.0.";
const char* const UNKNOWN_CHECK = "JobCheckCmd: Cannot find ScheddJob for job hostA.99.";
const char* const UNKNOWN_COMPLETE = "CompleteJobCmd: Cannot find ScheddJob for job hostA.99.";
const char* const UNKNOWN_CONTROL = "TERMINATE_STEP: No ScheddJob found for job hostA.99.";
const char* const UNKNOWN_START = "JOB_START:  Step hostA.99.0 cannot be found in Schedd.";
Body unknownStepBind() { return Body().str("hostA.99.0").str("hostB.r.4").i32(4); }
Body unknownReservationRemoval() { return Body().str("hostA.r.99").i32(0).i32(0).i32(1).i32(5).i32(-1); }
const char* const UNKNOWN_BIND = "RES: JobBindCmd: Cannot find step hostA.99.0.";
const char* const UNKNOWN_RESERVATION = "RES: RemoveReservationCmd: Cannot locate reservation with id: hostA.r.99.";
// Expected only for the ordinary user, who is answered with -1. An administrator or a daemon gets
// past this test to the lookup of the step, and so receives -2 and UNKNOWN_START instead.
const char* const START_REFUSED = "JOB_START: Step hostA.99.0: only an administrator or a daemon may start a step.";

// In these rows hostA is the daemon's own machine, hostB holds both the central manager and the
// resource manager, and hostC is neither. `served` means that the order reached its body, not that
// it was granted: an ordinary user's purge is served and answered with -3. Where the class and the
// host could both refuse, the host is the rightful one in the WRONG_CLASS rows, so only the class
// can be the cause. Row names become test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, ScheddSenderTest,
    ::testing::Values(
        SenderCase{"DrainFromTheOwnMachine", DrainCmd, "hostA", DAEMON_USER, noBody, true,
                   NO_REPLY, "DRAIN_COMMAND: Schedd is draining.", nullptr},
        SenderCase{"DrainFromAnotherMachine", DrainCmd, "hostB", DAEMON_USER, noBody, false,
                   NO_REPLY, "DRAIN_COMMAND: Schedd is draining.", FILTERED},
        SenderCase{"DrainByAnOrdinaryUserOfTheOwnMachine", DrainCmd, "hostA", ORDINARY_USER,
                   noBody, false, NO_REPLY, "DRAIN_COMMAND: Schedd is draining.", WRONG_CLASS},
        SenderCase{"ResumeFromTheOwnMachine", ResumeCmd, "hostA", DAEMON_USER, noBody, true,
                   NO_REPLY, "RESUME_COMMAND: Schedd is resuming..", nullptr},
        SenderCase{"ResumeFromAnotherMachine", ResumeCmd, "hostC", DAEMON_USER, noBody, false,
                   NO_REPLY, "RESUME_COMMAND: Schedd is resuming..", FILTERED},
        SenderCase{"FlushByAnAdministrator", FlushCmd, "hostB", ADMINISTRATOR, noBody, true,
                   NO_REPLY, "FLUSH_COMMAND: Schedd is flushing.", nullptr},
        SenderCase{"FlushByAnOrdinaryUser", FlushCmd, "hostA", ORDINARY_USER, noBody, false,
                   NO_REPLY, "FLUSH_COMMAND: Schedd is flushing.", WRONG_CLASS},
        SenderCase{"AccountingFromTheOwnMachine", ControlAccountingCmd, "hostA", DAEMON_USER,
                   accountingOff, true, 1, "Request received to disable accounting", nullptr},
        SenderCase{"AccountingFromAnotherMachine", ControlAccountingCmd, "hostB", DAEMON_USER,
                   accountingOff, false, NO_REPLY, "Request received to disable accounting",
                   FILTERED},
        SenderCase{"ReservationAccountingFromTheOwnMachine", ControlReservationAccountingCmd,
                   "hostA", DAEMON_USER, accountingOff, true, 1,
                   "Request received to disable reservation accounting", nullptr},
        SenderCase{"ReservationAccountingFromAnotherMachine", ControlReservationAccountingCmd,
                   "hostC", DAEMON_USER, accountingOff, false, NO_REPLY,
                   "Request received to disable reservation accounting", FILTERED},
        SenderCase{"CentralManagerNoticeFromTheOwnMachine", CMnotifyCmd, "hostA", DAEMON_USER,
                   hostCName, true, NO_REPLY, "CM_NOTIFY: Received new central manager hostC.",
                   nullptr},
        SenderCase{"CentralManagerNoticeFromAnotherMachine", CMnotifyCmd, "hostB", DAEMON_USER,
                   hostCName, false, NO_REPLY, "CM_NOTIFY: Received new central manager",
                   FILTERED},
        SenderCase{"ResourceManagerNoticeFromTheOwnMachine", RESDnotifyCmd, "hostA",
                   DAEMON_USER, hostCName, true, NO_REPLY,
                   "RESD_NOTIFY: Received new resource manager hostC.", nullptr},
        SenderCase{"ResourceManagerNoticeFromAnotherMachine", RESDnotifyCmd, "hostC",
                   DAEMON_USER, hostCName, false, NO_REPLY,
                   "RESD_NOTIFY: Received new resource manager", FILTERED},
        SenderCase{"VersionsFromTheResourceManager", ForwardStartdInfoTransaction, "hostB",
                   DAEMON_USER, oneVersion, true, NO_REPLY,
                   "mach hostC protocol version will be updated from -1 to 229.", nullptr},
        SenderCase{"VersionsFromAnotherMachine", ForwardStartdInfoTransaction, "hostC",
                   DAEMON_USER, oneVersion, false, NO_REPLY, "Got ForwardStartdInfoTransaction",
                   FILTERED},
        SenderCase{"RegistrationsFromTheResourceManager", SchedulerRegistrationCmd, "hostB",
                   DAEMON_USER, registerSched1, true, NO_REPLY,
                   "SchedulerRegistration = <sched1, hostC, 9701>", nullptr},
        SenderCase{"RegistrationsFromAnotherMachine", SchedulerRegistrationCmd, "hostC",
                   DAEMON_USER, registerSched1, false, NO_REPLY,
                   "SchedulerRegistration = <sched1, hostC, 9701>", FILTERED},
        SenderCase{"PurgeByAnAdministrator", ControlCmd, "hostB", ADMINISTRATOR, adminPurge,
                   true, 1, "PURGE: All transactions to machine hostC are purged.", nullptr},
        SenderCase{"PurgeByAnOrdinaryUser", ControlCmd, "hostB", ORDINARY_USER, userPurge, true,
                   -3, "PURGE: Only QV admin is permitted to issue control commands.",
                   nullptr},
        SenderCase{"FlagsFromTheCentralManager", JobFlagsCmd, "hostB", DAEMON_USER,
                   unknownStepFlags, true, 1, UNKNOWN_FLAGS, nullptr},
        SenderCase{"FlagsFromAnotherMachine", JobFlagsCmd, "hostC", DAEMON_USER,
                   unknownStepFlags, false, 1, UNKNOWN_FLAGS, FILTERED},
        SenderCase{"FlagsByAnAdministratorOnTheCentralManager", JobFlagsCmd, "hostB",
                   ADMINISTRATOR, unknownStepFlags, false, 1, UNKNOWN_FLAGS, WRONG_CLASS},
        SenderCase{"PriorityFromTheCentralManager", JobPrioCmd, "hostB", DAEMON_USER,
                   unknownStepPriority, true, 1, UNKNOWN_PRIORITY, nullptr},
        SenderCase{"PriorityFromAnotherMachine", JobPrioCmd, "hostA", DAEMON_USER,
                   unknownStepPriority, false, 1, UNKNOWN_PRIORITY, FILTERED},
        SenderCase{"PriorityByAnOrdinaryUserOnTheCentralManager", JobPrioCmd, "hostB",
                   ORDINARY_USER, unknownStepPriority, false, 1, UNKNOWN_PRIORITY, WRONG_CLASS},
        SenderCase{"ModifyFromTheCentralManager", JobModifyCmd, "hostB", DAEMON_USER, unknownStepModify,
                   true, NO_REPLY, UNKNOWN_MODIFY, nullptr},
        SenderCase{"ModifyFromAnotherMachine", JobModifyCmd, "hostC", DAEMON_USER, unknownStepModify, false,
                   NO_REPLY, UNKNOWN_MODIFY, FILTERED},
        SenderCase{"ModifyByAnOrdinaryUserOnTheCentralManager", JobModifyCmd, "hostB", ORDINARY_USER,
                   unknownStepModify, false, NO_REPLY, UNKNOWN_MODIFY, WRONG_CLASS},
        SenderCase{"NotRunFromTheCentralManager", JobNotRunCmd, "hostB", DAEMON_USER,
                   unknownStepNotRun, true, 1, UNKNOWN_NOTRUN, nullptr},
        SenderCase{"NotRunFromAnotherMachine", JobNotRunCmd, "hostC", DAEMON_USER,
                   unknownStepNotRun, false, 1, UNKNOWN_NOTRUN, FILTERED},
        SenderCase{"NotRunByAnOrdinaryUserOnTheCentralManager", JobNotRunCmd, "hostB",
                   ORDINARY_USER, unknownStepNotRun, false, 1, UNKNOWN_NOTRUN, WRONG_CLASS},
        SenderCase{"TerminateFromTheCentralManager", JobTerminateCmd, "hostB", DAEMON_USER,
                   unknownStepTerminate, true, 1, UNKNOWN_TERMINATE, nullptr},
        SenderCase{"TerminateFromAnotherMachine", JobTerminateCmd, "hostC", DAEMON_USER,
                   unknownStepTerminate, false, 1, UNKNOWN_TERMINATE, FILTERED},
        SenderCase{"EligibilityFromTheCentralManager", JobEligibleCmd, "hostB", DAEMON_USER,
                   unknownStepEligibility, true, NO_REPLY, UNKNOWN_ELIGIBILITY, nullptr},
        SenderCase{"EligibilityFromAnotherMachine", JobEligibleCmd, "hostC", DAEMON_USER,
                   unknownStepEligibility, false, NO_REPLY, UNKNOWN_ELIGIBILITY, FILTERED},
        SenderCase{"IdleByAnOrdinaryUser", JobIdleCmd, "hostC", ORDINARY_USER,
                   unknownJobForAnyone, true, -4, UNKNOWN_IDLE, nullptr},
        SenderCase{"IdleByAnAdministrator", JobIdleCmd, "hostB", ADMINISTRATOR,
                   unknownJobForAnyone, true, -4, UNKNOWN_IDLE, nullptr},
        SenderCase{"DeleteByAnOrdinaryUser", DeleteJobCmd, "hostC", ORDINARY_USER,
                   unknownJobForAnyone, true, 1, UNKNOWN_DELETE, nullptr},
        SenderCase{"DeleteByADaemon", DeleteJobCmd, "hostA", DAEMON_USER, unknownJobForAnyone,
                   true, 1, UNKNOWN_DELETE, nullptr},
        SenderCase{"PreemptFromTheCentralManager", JobPreemptCmd, "hostB", DAEMON_USER,
                   unknownStepPreempt, true, 1, UNKNOWN_PREEMPT, nullptr},
        SenderCase{"PreemptFromAnotherMachine", JobPreemptCmd, "hostC", DAEMON_USER,
                   unknownStepPreempt, false, 1, UNKNOWN_PREEMPT, FILTERED},
        SenderCase{"ResumeStepFromTheCentralManager", JobResumeCmd, "hostB", DAEMON_USER,
                   unknownStepId, true, 1, UNKNOWN_RESUME, nullptr},
        SenderCase{"ResumeStepFromAnotherMachine", JobResumeCmd, "hostA", DAEMON_USER,
                   unknownStepId, false, 1, UNKNOWN_RESUME, FILTERED},
        SenderCase{"ApiPreemptByAnOrdinaryUser", JobControlPreemptCmd, "hostC", ORDINARY_USER,
                   unknownStepPreempt, true, -2, UNKNOWN_PREEMPT, nullptr},
        SenderCase{"ApiResumeByAnOrdinaryUser", JobControlResumeCmd, "hostC", ORDINARY_USER,
                   unknownStepForAnyone, true, -2, UNKNOWN_RESUME, nullptr},
        SenderCase{"MachineFailureFromTheCentralManager", MachFailureCmd, "hostB", DAEMON_USER,
                   unknownStepFailure, true, -1, UNKNOWN_FAILURE, nullptr},
        SenderCase{"MachineFailureFromAnotherMachine", MachFailureCmd, "hostC", DAEMON_USER,
                   unknownStepFailure, false, -1, UNKNOWN_FAILURE, FILTERED},
        SenderCase{"EnableQueueFromADaemonOtherThanTheCentralManager", EnableNegotiatorQueue,
                   "hostC", DAEMON_USER, noBody, true, 1, QUEUE_ENABLED, nullptr},
        SenderCase{"EnableQueueByAnOrdinaryUser", EnableNegotiatorQueue, "hostB", ORDINARY_USER,
                   noBody, false, 1, QUEUE_ENABLED, WRONG_CLASS},
        SenderCase{"FairShareOrderFromTheCentralManager", FairShareOrderCmd, "hostB", DAEMON_USER,
                   fairShareOrderSeven, true, 0, FAIR_SHARE_SEVEN, nullptr},
        SenderCase{"FairShareOrderFromAnotherMachine", FairShareOrderCmd, "hostC", DAEMON_USER,
                   fairShareOrderSeven, false, 0, FAIR_SHARE_SEVEN, FILTERED},
        SenderCase{"BarrierFromAnyMachine", BarrierCmd, "hostC", DAEMON_USER, unknownStepId, true,
                   NO_REPLY, BARRIER_REPORT, nullptr},
        SenderCase{"ClearKeyFromAnyMachine", ClearJobQueueKeyCmd, "hostC", DAEMON_USER, jobQueueKey,
                   true, NO_REPLY, KEY_CLEARED, nullptr},
        SenderCase{"StepStartByAnOrdinaryUser", RmJobStepStartCmd, "hostC", ORDINARY_USER,
                   startUnknownStep, true, -1, START_REFUSED, nullptr},
        SenderCase{"StepStartByAnAdministrator", RmJobStepStartCmd, "hostC", ADMINISTRATOR,
                   startUnknownStep, true, -2, UNKNOWN_START, nullptr},
        SenderCase{"StepStartByADaemon", RmJobStepStartCmd, "hostB", DAEMON_USER, startUnknownStep,
                   true, -2, UNKNOWN_START, nullptr},
        SenderCase{"JobStepToADaemon", SendJobStepCmd, "hostC", DAEMON_USER, unknownStepWithPid, true, 0,
                   UNKNOWN_JOB_STEP, nullptr},
        SenderCase{"JobStepToAnOrdinaryUser", SendJobStepCmd, "hostC", ORDINARY_USER, unknownStepWithPid,
                   false, 0, UNKNOWN_JOB_STEP, WRONG_CLASS},
        SenderCase{"CredentialsToADaemon", SendCredentialsCmd, "hostC", DAEMON_USER, unknownStepId, true,
                   NO_REPLY, UNKNOWN_CREDENTIALS, nullptr},
        SenderCase{"CredentialsToAnAdministrator", SendCredentialsCmd, "hostC", ADMINISTRATOR,
                   unknownStepId, false, NO_REPLY, UNKNOWN_CREDENTIALS, WRONG_CLASS},
        SenderCase{"ExecutableToAnOrdinaryUser", SendExecutableCmd, "hostC", ORDINARY_USER, unknownStepId,
                   true, NO_REPLY, UNKNOWN_EXECUTABLE, nullptr},
        SenderCase{"MpichReadyFromAnOrdinaryUser", MpichReadyCmd, "hostC", ORDINARY_USER, unknownStepPort,
                   true, NO_REPLY, UNKNOWN_MPICH_READY, nullptr},
        SenderCase{"MpichTerminateFromAnOrdinaryUser", MpichTerminateStepCmd, "hostC", ORDINARY_USER,
                   unknownStepError, true, NO_REPLY, UNKNOWN_MPICH_TERMINATE, nullptr},
        SenderCase{"JobCheckByAnOrdinaryUser", JobCheckCmd, "hostC", ORDINARY_USER, unknownJobSubmitted,
                   true, -1, UNKNOWN_CHECK, nullptr},
        SenderCase{"CompleteJobByAnOrdinaryUser", CompleteJobCmd, "hostC", ORDINARY_USER,
                   unknownJobSubmitted, true, -1, UNKNOWN_COMPLETE, nullptr},
        SenderCase{"StepControlByAnOrdinaryUser", JobControlSigCmd, "hostC", ORDINARY_USER,
                   unknownJobControl, true, -2, UNKNOWN_CONTROL, nullptr},
        SenderCase{"JobBindFromTheCentralManager", JobBindCmd, "hostB", DAEMON_USER, unknownStepBind, true, 0,
                   UNKNOWN_BIND, nullptr},
        SenderCase{"JobBindFromAnotherMachine", JobBindCmd, "hostC", DAEMON_USER, unknownStepBind, false, 0,
                   UNKNOWN_BIND, FILTERED},
        SenderCase{"ReservationRemovalFromTheCentralManager", RemoveReservationCmd, "hostB", DAEMON_USER,
                   unknownReservationRemoval, true, -1, UNKNOWN_RESERVATION, nullptr},
        SenderCase{"ReservationRemovalFromAnotherMachine", RemoveReservationCmd, "hostC", DAEMON_USER,
                   unknownReservationRemoval, false, -1, UNKNOWN_RESERVATION, FILTERED},
        SenderCase{"ReservationChangeFromAnotherMachine", ChangeReservationCmd, "hostC", DAEMON_USER, noBody,
                   false, 0, "RES: ChangeReservationCmd", FILTERED},
        SenderCase{"ReservationExchangeFromAnotherMachine", SendAllReservationsCmd, "hostC", DAEMON_USER, noBody,
                   false, NO_REPLY, "RES_SYNC", FILTERED}),
    [](const ::testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

// One purge request, in which the user who connects and the user named in the body are set
// separately. That separation is what the cases test: who may name whom, and with what result.
struct RequesterCase {
    const char* name;
    Who who;
    const char* user;  // the name sent
    // The -2 stands for "look the name up". Any other value is sent as it is, which lets a row
    // pair a name with an id that is not its own.
    int uid;           // the id sent; -2: the sent name's
    // When false, credentials are switched off on both sides: in the daemon's configuration and in
    // the header of the order.
    bool credentials;
    int reply;
    const char* line;  // logged for the request
};

void PrintTo(const RequesterCase& c, std::ostream* os) { *os << c.name; }

class ScheddPurgeRequesterTest : public ScheddControlTest,
                                 public ::testing::WithParamInterface<RequesterCase> {};

// Every row is answered, refusals with -3, because the administrator test is made in the order's
// body. The reply, the logged reason and the number of purges are checked separately, so a request
// that is refused but carried out all the same would be caught.
TEST_P(ScheddPurgeRequesterTest, OnlyAnAdministratorPurgesAndARefusalIsAnswered) {
    const RequesterCase& c = GetParam();
    // Set before the daemon starts, so that it runs with this method from the beginning.
    if (!c.credentials) config.set("SECURITY_METHOD", "NONE");
    ASSERT_NO_FATAL_FAILURE(startServing());
    Header header;
    // The header has to agree with the daemon's setting, so both follow the same flag of the row.
    if (!c.credentials) header.credential_mode = Header::NONE;
    // For the administrator's own row this gives the id of ADMINISTRATOR_NAME. The mismatch row
    // sends 0 instead, and the daemon then reports the name root for id 0.
    int uid = c.uid == -2 ? uidOf(c.user) : c.uid;
    EXPECT_EQ(c.reply, order("hostB", c.who, ControlCmd, purgeRequest(c.user, uid, {"hostC"}),
                             10000, header))
        << log.text();
    EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
    // A granted request must purge hostC exactly once, a refused one not at all.
    EXPECT_EQ(c.reply == 1 ? 1 : 0, log.count("PURGE: Purging machine hostC.")) << log.text();
}

// With credentials, an ordinary user cannot pass by sending the administrator's name, but a daemon
// may relay a request, and then the name it relays decides: the administrator's gives 1, an
// ordinary one -3. Without credentials the rows expect the same dependence on the name sent. Two
// further rows send an id that is not the name's, and one that has no local user.
INSTANTIATE_TEST_SUITE_P(
    Requesters, ScheddPurgeRequesterTest,
    ::testing::Values(
        RequesterCase{"TheAdministratorItself", ADMINISTRATOR, ADMINISTRATOR_NAME, -2, true, 1,
                      "PURGE: All transactions to machine hostC are purged."},
        RequesterCase{"AUserClaimingTheAdministratorsName", ORDINARY_USER, ADMINISTRATOR_NAME,
                      -2, true, -3, "PURGE: Only QV admin is permitted"},
        RequesterCase{"ADaemonRelayingTheAdministrator", DAEMON_USER, ADMINISTRATOR_NAME, -2,
                      true, 1, "PURGE: All transactions to machine hostC are purged."},
        RequesterCase{"ADaemonRelayingAnOrdinaryUser", DAEMON_USER, ORDINARY_NAME, -2, true, -3,
                      "PURGE: Only QV admin is permitted"},
        RequesterCase{"ANameThatIsNotTheIdsLocalName", ADMINISTRATOR, ADMINISTRATOR_NAME, 0,
                      true, -3, "name does not match userid name root for id 0"},
        RequesterCase{"AnIdWithNoLocalUser", ADMINISTRATOR, ADMINISTRATOR_NAME, 54321, true, -3,
                      "PURGE: Invalid userid 54321 specified by qvrctl."},
        RequesterCase{"WithoutCredentialsTheNameSentDecides", DAEMON_USER, ORDINARY_NAME, -2,
                      false, -3, "PURGE: Only QV admin is permitted"},
        RequesterCase{"WithoutCredentialsTheAdministratorsName", DAEMON_USER, ADMINISTRATOR_NAME,
                      -2, false, 1, "PURGE: All transactions to machine hostC are purged."}),
    [](const ::testing::TestParamInfo<RequesterCase>& info) {
        // The suffix of the test's name; a duplicate in the table would be rejected by googletest.
        return std::string(info.param.name);
    });

TEST_F(ScheddControlTest, APurgeTakesEachHostInTurnAndAnUnknownOneIsLogged) {
    // A step running on hostB is filed on that machine.
    ASSERT_NO_FATAL_FAILURE(
        storeJob(3, {{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false}}));
    // The job is stored before this start, so the daemon finds the running step when it comes up
    // and can file it on hostB.
    ASSERT_NO_FATAL_FAILURE(startServing());
    int uid = uidOf(ADMINISTRATOR_NAME);
    // The reply is 1 even though the last host is unknown: the reply does not report on single
    // hosts, only the log does.
    EXPECT_EQ(1, order("hostB", ADMINISTRATOR, ControlCmd,
                       purgeRequest(ADMINISTRATOR_NAME, uid, {"hostB", "hostC", "nosuchhost"}),
                       10000));
    // The unknown host comes last in the list, so once its line is there, those of hostB and hostC
    // must have been written and can be looked up without further waiting.
    ASSERT_TRUE(log.waitForLine("PURGE: Machine nosuchhost not known. Purge complete.", 10000))
        << log.text();
    // The positions of the lines in the log stand for the order of the work. The first must exist,
    // and each later one must lie behind the one before, which gives hostB, hostC, nosuchhost as
    // in the request.
    int b = log.find("PURGE: All transactions to machine hostB are purged.");
    int c = log.find("PURGE: All transactions to machine hostC are purged.");
    EXPECT_GE(b, 0);
    EXPECT_GT(c, b);
    EXPECT_GT(log.find("PURGE: Machine nosuchhost not known."), c);
    // The step filed on hostB gets a vacate order there, which nobody
    // answers.
    EXPECT_TRUE(log.waitForLine("VACATE_FRGN_JOB: Step hostA.3.0 retrying vacate request to hostB.", 10000))
        << log.text();

    // An empty host list is accepted as well: the reply is still 1, and the log alone says that
    // there was nothing to purge.
    EXPECT_EQ(1, order("hostB", ADMINISTRATOR, ControlCmd,
                       purgeRequest(ADMINISTRATOR_NAME, uid, {}), 10000));
    EXPECT_TRUE(log.waitForLine("PURGE: No host specified.", 10000));
}

// Sends the same notice twice, first from hostB and then from the daemon's own machine, and checks
// after each who may order the job list. Only the second may move the central manager to hostC.
TEST_F(ScheddControlTest, ACentralManagerNoticeMovesTheOrdersAndTheMachineRecord) {
    FakePeer new_collector(block, "hostC");
    new_collector.answer(ScheddInfoTransaction, FakePeer::Reply::ack(0));
    // The new manager listens before the notice is sent, so the daemon's record finds an open port
    // at once.
    ASSERT_TRUE(new_collector.listen(COLLECTOR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));

    // Refused from the old central manager: it still gives the orders.
    order("hostB", DAEMON_USER, CMnotifyCmd, hostCName());
    // The refusal must be in the log before the checks below, which would otherwise also pass
    // while the notice was still being handled.
    ASSERT_TRUE(log.waitForLine(FILTERED, 10000));
    EXPECT_TRUE(jobListServed("hostB"));
    // No machine record may have gone to hostC yet. This also makes the later wait for one
    // received transaction meaningful, as it starts from zero.
    EXPECT_EQ(0u, new_collector.receivedCount());

    order("hostA", DAEMON_USER, CMnotifyCmd, hostCName());
    // The arrival of the record at hostC shows that the notice has taken effect; only then are the
    // two hosts asked for the list again.
    ASSERT_TRUE(new_collector.waitForReceived(1, 10000)) << log.text();
    EXPECT_EQ(ScheddInfoTransaction, codes(new_collector).front());
    // The old manager has lost its right to the list, and the new one has gained it. Checking only
    // hostC would not show that hostB was dropped.
    EXPECT_FALSE(jobListServed("hostB"));
    EXPECT_TRUE(jobListServed("hostC"));
}

// The counterpart for the resource manager: the machine record must go to hostC, and from then on
// forwarded versions count only when hostC sends them.
TEST_F(ScheddControlTest, AResourceManagerNoticeMovesTheRecordAndTheVersionSender) {
    resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    FakePeer new_resmgr(block, "hostC");
    new_resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    ASSERT_TRUE(new_resmgr.listen(RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));

    order("hostA", DAEMON_USER, RESDnotifyCmd, hostCName());
    ASSERT_TRUE(new_resmgr.waitForReceived(1, 10000)) << log.text();
    EXPECT_EQ(ScheddInfoTransaction, codes(new_resmgr).front());

    // The versions come from the old resource manager, which must now be refused. It still holds
    // the central manager, so this also shows that being the central manager is not enough for
    // this order.
    order("hostB", DAEMON_USER, ForwardStartdInfoTransaction, versions({"hostA"}, {229}));
    ASSERT_TRUE(log.waitForLine(FILTERED, 10000));
    // The body logs this line when it runs, so a count of 0 after the refusal proves that the
    // versions were not read.
    EXPECT_EQ(0, log.count("Got ForwardStartdInfoTransaction cmd"));
    order("hostC", DAEMON_USER, ForwardStartdInfoTransaction, versions({"hostA"}, {229}));
    // Every sender speaks 230, so 229 is a change whatever was heard.
    EXPECT_TRUE(log.waitForLine("mach hostA protocol version will be updated", 10000))
        << log.text();
}

// Follows two machines through five orders and counts log lines after each. The counts are totals
// since the daemon started, so a figure of 2 includes the line from an earlier step.
TEST_F(ScheddControlTest, ForwardedVersionsChangeOnlyWhatDiffers) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));
    const char* broadcast = "broadcast that some nodes protocol version received from resmgr.";
    // Sends one list and returns when the daemon has logged one more receipt than before.
    // Comparing with the earlier count is needed because the same line is already in the log from
    // the second call on; just waiting for it would return at once.
    auto forward = [&](const std::vector<std::string>& names, const std::vector<int>& numbers) {
        int before = log.count("Got ForwardStartdInfoTransaction cmd");
        order("hostB", DAEMON_USER, ForwardStartdInfoTransaction, versions(names, numbers));
        ASSERT_TRUE(waitUntil(
            [&] { return log.count("Got ForwardStartdInfoTransaction cmd") > before; }, 10000));
    };
    forward({"hostA", "hostC"}, {230, 229});
    EXPECT_EQ(1, log.count("mach hostA protocol version will be updated from -1 to 230."));
    EXPECT_EQ(1, log.count("mach hostC protocol version will be updated from -1 to 229."));
    // Two machines changed, but the waiting threads are woken once for the whole order, not once
    // for each machine.
    EXPECT_EQ(1, log.count(broadcast));

    // The same again: nothing changes and nobody is woken.
    forward({"hostA", "hostC"}, {230, 229});
    EXPECT_EQ(1, log.count("mach hostA protocol version is not changed from last Tx: 230."));
    EXPECT_EQ(1, log.count("mach hostC protocol version is not changed from last Tx: 229."));
    // Still 1, the broadcast from the first order.
    EXPECT_EQ(1, log.count(broadcast));

    // -1 keeps the last known version: the next 229 is no change.
    forward({"hostC"}, {-1});
    // The log does speak of an update to -1, yet the 229 stays remembered. That is why the next
    // order with 229 is counted as unchanged.
    EXPECT_EQ(1, log.count("mach hostC protocol version will be updated from 229 to -1."));
    forward({"hostC"}, {229});
    // The first of the two came from the repeated list, the second from this order.
    EXPECT_EQ(2, log.count("mach hostC protocol version is not changed from last Tx: 229."));

    // A short version list: only the pairs present.
    forward({"hostA", "hostC"}, {231});
    // Two names with one version: hostA is paired with 231, and hostC has no partner and is left
    // alone.
    EXPECT_EQ(1, log.count("sent 2 machine names and 1 versions; only the first 1 pairs are used."))
        << log.text();
    EXPECT_EQ(1, log.count("mach hostA protocol version will be updated from 230 to 231."));
    // Neither count for hostC has moved. The two updates are the earlier ones, from -1 to 229 and
    // from 229 to -1.
    EXPECT_EQ(2, log.count("mach hostC protocol version is not changed"));
    EXPECT_EQ(2, log.count("mach hostC protocol version will be updated"));
}

// The state a machine record (19) carries: the words of its field
// QV_VarScheddState (id, integer tag, value); -1 when it has none.
int scheddStateOf(const Received& r) {
    // Looks at each run of three words for the field's id followed by the integer tag, and returns
    // the word after them; the first match wins. For the words 25076, tag, 1 the result is 1.
    // Writing the bound as i + 2 < size keeps a body of fewer than three words out of the loop,
    // where size - 2 would wrap round.
    for (size_t i = 0; i + 2 < r.body.size(); i++)
        if (r.body[i] == 25076u && r.body[i + 1] == (unsigned)QV_IntegerType)
            return (int)r.body[i + 2];
    return -1;
}

// The states of the machine records `peer` received, in order.
std::vector<int> recordStates(const FakePeer& peer) {
    // Transactions of other kinds are left out, but a machine record without the state field still
    // adds its -1. The length of the result is therefore the number of records received, which
    // stillIn relies on.
    std::vector<int> states;
    for (const Received& r : peer.journal())
        if (r.code == ScheddInfoTransaction) states.push_back(scheddStateOf(r));
    return states;
}

// With no step to wait for, the drain has to end by itself. The central manager and the resource
// manager must both be told, 1 after the drain and 0 after the resume.
TEST_F(ScheddControlTest, ADrainWithNoStepsIsDrainedAtOnceAndBothManagersHearIt) {
    resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));
    // The interval (120 s) does not come round in the test: the records
    // are those the orders have sent at once.
    auto last = [](const FakePeer& peer) {
        // The -2 for "no record yet" differs from the -1 of a record without a state, and from the
        // two states awaited here.
        std::vector<int> states = recordStates(peer);
        return states.empty() ? -2 : states.back();
    };
    order("hostA", DAEMON_USER, DrainCmd, Body());
    // Both managers are polled together, since their records travel on separate connections and
    // may arrive at different times.
    EXPECT_TRUE(waitUntil([&] { return last(collector) == 1 && last(resmgr) == 1; }, 10000))
        << log.text();

    order("hostA", DAEMON_USER, ResumeCmd, Body());
    EXPECT_TRUE(waitUntil([&] { return last(collector) == 0 && last(resmgr) == 0; }, 10000));
}

// The last state of the machine records `peer` received; -2 before any.
int lastRecordState(const FakePeer& peer) {
    // Polled by the tests below while records are still coming in, so an empty journal has to give
    // a value and not fail. The -2 cannot be confused with the -1 of a record that has no state.
    std::vector<int> states = recordStates(peer);
    return states.empty() ? -2 : states.back();
}

// Whether `peer` received a machine record in `state`.
bool heardState(const FakePeer& peer, int state) {
    // Searches the whole journal and not just its end, so a state that was reported and then
    // replaced is found too.
    std::vector<int> states = recordStates(peer);
    return std::find(states.begin(), states.end(), state) != states.end();
}

// A daemon serving one step stored Running on hostB (hostA.1.0).
class ScheddRunningStepControlTest : public ScheddControlTest {
protected:
    // `steps` steps hostA.1.0, hostA.1.1, ...
    void serveRunningStep(int steps = 1) {
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        // The same description is used for each step, so all of them are running on hostB. The job
        // must be stored before the daemon starts, as it takes its steps over at the start.
        ASSERT_NO_FATAL_FAILURE(storeJob(
            1, std::vector<StepSpec>(
                   steps, StepSpec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false})));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    // hostB reports `state` for step `step`.
    void reportStep(Status::state_code state, int step = 0) {
        // The step number is appended to the job's name, so step 3 is reported as hostA.1.3. The
        // report comes from hostB, the machine the steps run on, because a start daemon's report
        // is accepted only from a machine of the step.
        sendStatusReport(block, address(), SCHEDD_STATUS, "hostB",
                         "hostA.1." + std::to_string(step), state, 2);
    }

    // True only when the newest record at each manager holds the state. Earlier records do not
    // matter, so it suits polling until the daemon has settled.
    bool bothLastIn(int state) {
        return lastRecordState(collector) == state && lastRecordState(resmgr) == state;
    }

    // After a report that keeps the step running, the same order again
    // sends fresh records: both managers hear `state` still, and neither
    // ever heard the daemon flushed or drained.
    void stillIn(int state, int code, const char* host, Who who) {
        // The report gives the daemon an occasion to look at its steps again while the one step is
        // still running. A daemon that took any report for the end of the step would leave the
        // state here.
        reportStep(Status::STATE_RUNNING);
        // Both counts are taken before the order is repeated. Without them the check below could
        // be met by records from before, and would say nothing about the present state.
        size_t c = recordStates(collector).size(), r = recordStates(resmgr).size();
        order(host, who, code, Body());
        ASSERT_TRUE(waitUntil(
            [&] {
                // Each manager must have received at least one more record; growth at only one of
                // them is not enough.
                return recordStates(collector).size() > c && recordStates(resmgr).size() > r;
            },
            10000))
            << log.text();
        EXPECT_TRUE(bothLastIn(state)) << log.text();
        // The whole history of both managers is searched here, so even a short false report of
        // "flushed" or "drained" between two right ones fails the test.
        for (const FakePeer* peer : {&collector, &resmgr}) {
            EXPECT_FALSE(heardState(*peer, scheddFlushed)) << log.text();
            EXPECT_FALSE(heardState(*peer, scheddDrained));
        }
    }
};

// The parameter is the state with which the step ends. Completed and removed must both count as an
// end for the waiting drain.
class ScheddDrainEndTest : public ScheddRunningStepControlTest,
                           public ::testing::WithParamInterface<Status::state_code> {};

// Has three stages: the drain is accepted and reported as draining, it stays so while the step
// runs, and the step's end alone, with no further order, turns it into drained.
TEST_P(ScheddDrainEndTest, ADrainWaitsForTheRunningStepAndItsEndDrainsTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(serveRunningStep());
    order("hostA", DAEMON_USER, DrainCmd, Body());
    ASSERT_TRUE(waitUntil([&] { return bothLastIn(scheddDraining); }, 10000)) << log.text();
    // Wrapped so that a fatal failure in the helper stops the test before the step is ended;
    // otherwise the last check would be made after an unfinished stage.
    ASSERT_NO_FATAL_FAILURE(stillIn(scheddDraining, DrainCmd, "hostA", DAEMON_USER));

    reportStep(GetParam());
    EXPECT_TRUE(waitUntil([&] { return bothLastIn(scheddDrained); }, 10000)) << log.text();
}

// Both values go through the same three stages; the function below only supplies a readable suffix
// for the name of each test.
INSTANTIATE_TEST_SUITE_P(StepEnds, ScheddDrainEndTest,
                         ::testing::Values(Status::STATE_COMPLETED, Status::STATE_REMOVED),
                         [](const ::testing::TestParamInfo<Status::state_code>& info) {
                             return std::string(info.param == Status::STATE_COMPLETED
                                                    ? "Completed"
                                                    : "Removed");
                         });

// That something does not happen cannot be waited for, so the test has the daemon send new records
// and looks at those. The flush comes from hostB, as it is bound to an administrator and not to
// the daemon's own machine.
TEST_F(ScheddRunningStepControlTest, AFlushWithAStepThatRunsOnIsNeverFlushed) {
    ASSERT_NO_FATAL_FAILURE(serveRunningStep());
    order("hostB", ADMINISTRATOR, FlushCmd, Body());
    ASSERT_TRUE(waitUntil([&] { return bothLastIn(scheddFlushing); }, 10000)) << log.text();
    stillIn(scheddFlushing, FlushCmd, "hostB", ADMINISTRATOR);
}

// Lets a resume and a step's end reach the daemon at nearly the same time, in either order.
// Whichever is handled first, the last record at both managers must say running; a late "drained"
// record must not remain as the final word.
TEST_F(ScheddRunningStepControlTest, AResumeWithTheLastStepsEndLeavesBothManagersRunning) {
    // Each round drains the daemon and sends the resume together with the
    // end of one step; the last round ends the last step.
    const int steps = 4;
    ASSERT_NO_FATAL_FAILURE(serveRunningStep(steps));
    for (int i = 0; i < steps; i++) {
        // Each round needs a drain of its own, because the resume of the round before has put the
        // daemon back into service.
        order("hostA", DAEMON_USER, DrainCmd, Body());
        // The two rivals are started only when both managers have heard "draining", so that no
        // record of this round's drain is still on its way. It also stands before the thread is
        // created: a return from here leaves no thread unjoined.
        ASSERT_TRUE(waitUntil([&] { return bothLastIn(scheddDraining); }, 10000)) << log.text();
        // Round i ends step hostA.1.i, so steps are left running in rounds 0 to 2. In round 3 the
        // last one ends, and then the drain could complete just as the resume arrives.
        std::thread end([&] { reportStep(Status::STATE_COMPLETED, i); });
        order("hostA", DAEMON_USER, ResumeCmd, Body());
        // Joined before the check so that both have been sent, and because destroying a thread
        // that is still joinable would end the whole test program. A failed send in order() does
        // not skip this, since its assertions only leave its own lambda.
        end.join();
        // Polled, because a record from the step's end may still arrive and be followed by the one
        // that counts. On a failure the message names the round, which tells whether steps were
        // left or the last one had ended.
        EXPECT_TRUE(waitUntil([&] { return bothLastIn(scheddRunning); }, 10000))
            << "round " << i << "\n" << log.text();
    }
}

}  // namespace
}  // namespace qvharness
