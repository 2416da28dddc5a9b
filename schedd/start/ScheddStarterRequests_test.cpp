// A step's starter asks a running Quivr_schedd for the job holding its step
// (88), the step's executable (59) and the job's credential (81), and
// reports the MPICH master's port (164) and an MPICH failure (166). The
// starter is a fake peer on one of the step's machines (or on another),
// sending as the test (a daemon), the job's owner ("nobody") or another
// user; three fake start daemons (hostC, hostD, hostE) journal what they
// are sent.
#include <functional>
#include <random>
#include <fstream>

#include "ScheddMachinesTest.h"
#include "job/Credential.h"
#include "sdo/Element.h"

namespace qvharness {
namespace {

const char* const OWNER = ORDINARY_NAME;
const char* const REFUSED = "is refused: not the step's machine or owner.";
const char* const STEP = "hostA.1.1";  // on hostC and hostD
const int JOB_TO_STARTER = 0x25000058;
const int CREDENTIAL_TO_STARTER = 0x25000051;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

class ScheddStarterRequestTest : public ScheddMachinesTest {
protected:
    // Job 1 of the owner with three steps: step 0 running on hostE, step 1
    // on hostC and hostD (in `machine_state`), step 2 idle; step 1's
    // master task names executable 1. The daemon serving, the fakes up.
    void serveJob(Step::state_code state = Step::STATE_RUNNING, Status::state_code machine_state = Status::STATE_RUNNING,
                  int mode = Step::SERIAL) {
        StepSpec first{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        first.machines = {"hostE"};
        StepSpec second{state, true, machine_state, false};
        second.machines = {"hostC", "hostD"};
        second.parallel_mode = mode;
        second.executable_index = 1;
        StepSpec third{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
        ASSERT_NO_FATAL_FAILURE(storeJob(1, {first, second, third}, "_Quiverstak_scheduler_ID_", OWNER));
        ASSERT_NO_FATAL_FAILURE(serve());
    }

    // One request of a starter on `host` as `who` (origin the starter's);
    // `talk` reads the answers. With `end_first` the end of the connection
    // is sent before: the daemon reads it once the request is done, and
    // closes, so a missing answer is seen at once.
    void ask(const char* host, Who who, int code, const Body& body, const std::function<void(FakePeer&)>& talk,
             bool end_first = true) {
        runAs(who, [&] {
            FakePeer starter(block, host);
            ASSERT_TRUE(starter.connect(address(), SCHEDD_PORT));
            Header header;
            header.origin = QV_XactStarter;
            header.destination = QV_XactSchedd;
            ASSERT_TRUE(starter.send(code, body, header));
            if (end_first) {
                ASSERT_TRUE(starter.sendEndOfTransmission());
            }
            talk(starter);
            if (!end_first) {
                ASSERT_TRUE(starter.sendEndOfTransmission());
            }
            EXPECT_TRUE(starter.closedByPeer(10000));
        });
    }

    // Whether the starter is answered at all (a refusal is not).
    bool answered(const char* host, Who who, int code, const Body& body) {
        bool got = false;
        ask(host, who, code, body, [&](FakePeer& starter) {
            std::vector<unsigned> words;
            got = starter.readRecord(words);
        });
        return got;
    }

    std::string executablePath() { return tree.spool() + "/job000001.ickpt.1"; }
};

// ---- 88: the job holding the step ------------------------------------

TEST_F(ScheddStarterRequestTest, AStepMachineGetsTheJobHoldingOnlyItsStep) {
    ASSERT_NO_FATAL_FAILURE(serveJob());
    int known = FakePeer::NO_ACK, steps = -1;
    std::string first_id, owner;
    ask("hostD", DAEMON_USER, SendJobStepCmd, Body().str(STEP).i32(4242), [&](FakePeer& starter) {
        known = starter.ack();
        std::vector<unsigned> words;
        ASSERT_TRUE(starter.readRecord(words));
        EXPECT_TRUE(readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
            stream.routeFlag(JOB_TO_STARTER);
            Element* made = nullptr;
            if (!Element::route_decode(stream, made)) return false;
            Job* job = dynamic_cast<Job*>(made);
            if (job != nullptr) {
                steps = job->steps()->size();
                JobStepList::cursor_t cursor = nullptr;
                if (Step* s = job->steps()->next(cursor)) first_id = s->id().c_str();
                if (job->credential() != nullptr) owner = job->credential()->userName().c_str();
            }
            Element::discard(made);
            return job != nullptr;
        }));
        ASSERT_TRUE(starter.sendRecord(Body().i32(1)));
    }, false);
    EXPECT_EQ(1, known) << log.text();
    EXPECT_EQ(1, steps);
    EXPECT_EQ(STEP, first_id);
    EXPECT_EQ(OWNER, owner);
    EXPECT_TRUE(log.waitForLine("SEND_JOB_STEP: Sending step hostA.1.1 to Starter on hostD.", 10000)) << log.text();
    EXPECT_EQ(0, log.count("SEND_JOB_STEP: cannot receive ack")) << log.text();
}

struct RefusalCase {
    const char* name;
    int code;
    const char* host;
    Who who;
    const char* step;
    bool answered;
    const char* line;  // logged for the request
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ScheddStarterRefusalTest : public ScheddStarterRequestTest, public ::testing::WithParamInterface<RefusalCase> {};

// Only a machine of the step is answered: a machine of another step of the
// same job is not; an unknown step is answered 0 by 88 alone.
TEST_P(ScheddStarterRefusalTest, OnlyTheStepsMachinesAreAnswered) {
    const RefusalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveJob());
    EXPECT_EQ(c.answered, answered(c.host, c.who, c.code, Body().str(c.step).i32(1))) << log.text();
    EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ScheddStarterRefusalTest,
    ::testing::Values(
        RefusalCase{"JobStepToAMachineOfAnotherStep", SendJobStepCmd, "hostE", DAEMON_USER, STEP, false, REFUSED},
        RefusalCase{"JobStepToAStranger", SendJobStepCmd, "hostB", DAEMON_USER, STEP, false, REFUSED},
        RefusalCase{"JobStepOfAnUnknownStep", SendJobStepCmd, "hostD", DAEMON_USER, "hostA.1.7", true,
                    "SEND_JOB_STEP: Cannot find the data for step hostA.1.7."},
        RefusalCase{"CredentialToAMachineOfAnotherStep", SendCredentialsCmd, "hostE", DAEMON_USER, STEP, false,
                    REFUSED},
        RefusalCase{"CredentialToAUserOnTheStepsMachine", SendCredentialsCmd, "hostC", ORDINARY_USER, STEP, false,
                    "refused: it takes a"},
        RefusalCase{"CredentialOfAnUnknownStep", SendCredentialsCmd, "hostC", DAEMON_USER, "hostA.1.7", false,
                    "SEND_CREDENTIALS: Unable to find step hostA.1.7 requested by hostC."},
        RefusalCase{"ExecutableToAnotherUser", SendExecutableCmd, "hostC", ADMINISTRATOR, STEP, false, REFUSED},
        RefusalCase{"ExecutableToTheOwnerOnAStranger", SendExecutableCmd, "hostB", ORDINARY_USER, STEP, false,
                    REFUSED}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---- 81: the credential ----------------------------------------------

TEST_F(ScheddStarterRequestTest, AStepMachineGetsTheJobsCredential) {
    ASSERT_NO_FATAL_FAILURE(serveJob());
    std::string user;
    ask("hostC", DAEMON_USER, SendCredentialsCmd, Body().str(STEP), [&](FakePeer& starter) {
        std::vector<unsigned> words;
        ASSERT_TRUE(starter.readRecord(words));
        EXPECT_TRUE(readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
            stream.routeFlag(CREDENTIAL_TO_STARTER);
            Element* made = nullptr;
            if (!Element::route_decode(stream, made)) return false;
            Credential* credential = dynamic_cast<Credential*>(made);
            if (credential != nullptr) user = credential->userName().c_str();
            Element::discard(made);
            return credential != nullptr;
        }));
    });
    EXPECT_EQ(OWNER, user) << log.text();
}

// ---- 59: the executable ----------------------------------------------

struct ExecutableCase {
    const char* name;
    Who who;
    size_t bytes;  // of the spooled executable; 0: none in the spool
};

void PrintTo(const ExecutableCase& c, std::ostream* os) { *os << c.name; }

class ScheddStarterExecutableTest : public ScheddStarterRequestTest, public ::testing::WithParamInterface<ExecutableCase> {};

TEST_P(ScheddStarterExecutableTest, APresentFileIsSentWholeAndAMissingOneAnswersZero) {
    const ExecutableCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveJob());
    std::string contents;
    if (c.bytes > 0) {
        std::mt19937 random(7);
        for (size_t i = 0; i < c.bytes; i++) contents += (char)(random() & 0xff);
        std::ofstream(executablePath(), std::ios::binary) << contents;
    }
    int status = FakePeer::NO_ACK;
    std::string received;
    bool file_came = false;
    ask("hostC", c.who, SendExecutableCmd, Body().str(STEP), [&](FakePeer& starter) {
        status = starter.ack();
        std::vector<unsigned> words;
        file_came = starter.readRecord(words);
        if (file_came) {
            EXPECT_TRUE(netFileOf(words, 0, received)) << words.size() << " words";
        }
    });
    EXPECT_EQ(c.bytes > 0 ? 1 : 0, status) << log.text();
    EXPECT_EQ(c.bytes > 0, file_came);
    if (c.bytes > 0) {
        EXPECT_TRUE(received == contents) << received.size() << " of " << contents.size() << " bytes";
        EXPECT_TRUE(log.waitForLine("SEND_EXECUTABLE: Step hostA.1.1 sent exectuable file (" +
                                        std::to_string(c.bytes) + " bytes).",
                                    10000))
            << log.text();
    } else {
        EXPECT_TRUE(log.waitForLine("SEND_EXECUTABLE: Step hostA.1.1 cannot find executable.", 10000)) << log.text();
    }
}

// Several NetFile pieces (64 KiB each) and a last short one.
INSTANTIATE_TEST_SUITE_P(Files, ScheddStarterExecutableTest,
                         ::testing::Values(ExecutableCase{"PresentToTheOwner", ORDINARY_USER, 3 * 65536 + 123},
                                           ExecutableCase{"PresentToADaemon", DAEMON_USER, 10},
                                           ExecutableCase{"Missing", ORDINARY_USER, 0}),
                         [](const ::testing::TestParamInfo<ExecutableCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- 164 and 166 -------------------------------------------------------

struct ReportCase {
    const char* name;
    const char* host;
    Who who;
    bool taken;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ScheddStarterReportTest : public ScheddStarterRequestTest, public ::testing::WithParamInterface<ReportCase> {};

// The port of an MPICH master whose machines are all Ready goes down the
// hierarchy to each of the step's start daemons.
TEST_P(ScheddStarterReportTest, TheMasterPortReachesTheStepsStartDaemons) {
    const ReportCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveJob(Step::STATE_RUNNING, Status::STATE_READY, Step::PARALLEL));
    EXPECT_FALSE(answered(c.host, c.who, MpichReadyCmd, Body().str(STEP).i32(4711)));
    const char* port_line = "class=HierMasterPort step=hostA.1.1";
    if (c.taken) {
        for (const char* host : {"hostC", "hostD"})
            EXPECT_TRUE(fakes.waitForLines(host, port_line, 1)) << host << ": " << joined(fakes.journal(host));
        for (const std::string& line : fakes.journal("hostD"))
            if (line.find(port_line) != std::string::npos) {
                EXPECT_NE(std::string::npos, line.find(" port=4711")) << line;
            }
    } else {
        ASSERT_TRUE(log.waitForLine(REFUSED, 10000)) << log.text();
        EXPECT_EQ(0, log.count("Trying to send Master Port for step hostA.1.1")) << log.text();
        for (const char* host : {"hostC", "hostD"})
            EXPECT_FALSE(fakes.waitForLines(host, port_line, 1, 500)) << host;
    }
}

// An MPICH failure removes the step with its text in the step's messages.
TEST_P(ScheddStarterReportTest, AnMpichFailureRemovesTheStep) {
    const ReportCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveJob());
    EXPECT_FALSE(answered(c.host, c.who, MpichTerminateStepCmd, Body().str(STEP).str("rank 3 died")));
    if (c.taken) {
        for (const char* host : {"hostC", "hostD"})
            EXPECT_TRUE(fakes.waitForLines(host, "command=53", 1)) << host << ": " << joined(fakes.journal(host));
        EXPECT_TRUE(log.waitForLine("->REMOVE_PENDING(new)", 10000)) << log.text();
    } else {
        ASSERT_TRUE(log.waitForLine(REFUSED, 10000)) << log.text();
        for (const char* host : {"hostC", "hostD"})
            EXPECT_FALSE(fakes.waitForLines(host, "command=53", 1, 500)) << host;
    }
    EXPECT_EQ(c.taken, queriedStep(STEP, OWNER).find("rank 3 died") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Senders, ScheddStarterReportTest,
                         ::testing::Values(ReportCase{"TheOwnerOnAStepMachine", "hostC", ORDINARY_USER, true},
                                           ReportCase{"ADaemonOnAStepMachine", "hostD", DAEMON_USER, true},
                                           ReportCase{"TheOwnerOnAStranger", "hostB", ORDINARY_USER, false},
                                           ReportCase{"TheOwnerOnAMachineOfAnotherStep", "hostE", ORDINARY_USER, false},
                                           ReportCase{"AnotherUserOnAStepMachine", "hostC", ADMINISTRATOR, false}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
