// The history request (49) through a running Quivr_schedd: the requester is
// a fake peer, the history files are written before the daemon starts. And
// the job file's append at a job's end, reached through arrival.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "FakeSubmitter.h"
#include "HistoryRecords.h"
#include "ScheddDaemonTest.h"

namespace qvharness {
namespace {

// Tells request() to send an empty body, as opposed to selector 0, which is sent as an integer.
const int NO_SELECTOR = -1;

// The login name of the user running the test, or an empty string if that user has no password
// entry.
std::string me() {
    struct passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

// A file that cannot be opened also reads as an empty string, so comparing with "" does not tell
// an emptied file from a missing one.
std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Points the daemon at two history files in the test's own tree and makes the current user its
// administrator. Tests write the files and change settings before startServing().
class GetHistoryTest : public ScheddDaemonTest {
protected:
    void SetUp() override {
        ScheddDaemonTest::SetUp();
        // A skip in the base class returns only from the base SetUp, so it has to be checked again
        // before the configuration is touched.
        if (IsSkipped()) return;
        config.set("HISTORY", jobFile());
        config.set("RESERVATION_HISTORY", reservationFile());
        config.set("QUIVR_ADMIN", me());
    }

    std::string jobFile() { return tree.root() + "/history"; }
    std::string reservationFile() { return tree.root() + "/reservation_history"; }

    // One request on a new connection at `version`; the answer int, and in
    // `file` what came with an answer of 1.
    int request(FakePeer& peer, int version, int selector, std::string& file) {
        Header header;
        header.version = version;
        Body body;
        if (selector != NO_SELECTOR) body.i32(selector);
        // A failed connection, a failed send and a missing reply all come back as NO_ACK, which
        // differs from the answers the tests expect.
        if (!peer.connect(address(), SCHEDD_PORT) || !peer.send(GetHistoryCmd, body, header))
            return FakePeer::NO_ACK;
        std::vector<unsigned> words;
        if (!peer.readRecord(words) || words.empty()) return FakePeer::NO_ACK;
        // The answer is the record's first word. After a 1 the file follows from word 1 on; with
        // another answer the record must hold nothing more.
        int answer = (int)words[0];
        if (answer == 1) EXPECT_TRUE(netFileOf(words, 1, file)) << words.size() << " words";
        else EXPECT_EQ(1u, words.size());
        return answer;
    }
};

// One row of the table: the settings and files before the daemon starts, the request, and what
// must come back and remain. A null in sent, job_after or reservation_after skips that check.
struct HistoryCase {
    const char* what;
    const char* acct;
    int version;
    int selector;
    bool administrator;
    const char* job_file;          // null: none written
    const char* reservation_file;  // null: none written
    int answer;
    const char* sent;
    int truncate;  // the requester's reply after a file
    const char* job_after;
    const char* reservation_after;
};

// Lets a failure show the row's description instead of a dump of its bytes.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.what; }

class GetHistoryCaseTest : public GetHistoryTest,
                           public ::testing::WithParamInterface<HistoryCase> {};

// Runs one row against a freshly started daemon, checking first the answer and the file sent, then
// what is left on disk.
TEST_P(GetHistoryCaseTest, AnswersAsTheFilesAndTheRequesterSay) {
    const HistoryCase& c = GetParam();
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    config.set("ACCT", c.acct);
    if (c.job_file) std::ofstream(jobFile()) << c.job_file;
    if (c.reservation_file) std::ofstream(reservationFile()) << c.reservation_file;
    ASSERT_NO_FATAL_FAILURE(startServing());

    int answer = FakePeer::NO_ACK;
    std::string file;
    // A failed ASSERT leaves only this lambda, not the test. The answer then keeps its last value,
    // and the checks after the exchange still run.
    auto exchange = [&] {
        FakePeer requester(block, "hostB");
        answer = request(requester, c.version, c.selector, file);
        // The requester owes a reply only after receiving a file; after a negative answer it just
        // ends the transmission.
        if (answer == 1) {
            ASSERT_TRUE(requester.sendRecord(Body().i32(c.truncate)));
        }
        ASSERT_TRUE(requester.sendEndOfTransmission());
        EXPECT_TRUE(requester.closedByPeer(10000));
    };
    if (c.administrator) {
        exchange();
    } else {
        // This thread alone plays the user: a raw call changes the calling
        // thread's ids only, and the saved id 0 takes it back.
        std::thread user([&] {
            // Changing to another user takes root's privileges, so this assertion fails when the
            // test runs without them.
            ASSERT_EQ(0, syscall(SYS_setresuid, nobody->pw_uid, nobody->pw_uid, 0));
            exchange();
            syscall(SYS_setresuid, 0, 0, 0);
        });
        // The thread writes answer and file through references, so it must have finished before
        // they are read below.
        user.join();
    }
    EXPECT_EQ(c.answer, answer) << log.text();
    if (c.sent) {
        EXPECT_EQ(c.sent, file);
    }
    // The file is emptied before the daemon reads the connection's end.
    if (c.answer != -3) {
        ASSERT_TRUE(log.waitForLine("GET_HISTORY: trunc = ", 10000)) << log.text();
    }
    if (c.job_after) {
        EXPECT_EQ(c.job_after, textOf(jobFile()));
    }
    if (c.reservation_after) {
        EXPECT_EQ(c.reservation_after, textOf(reservationFile()));
    }
    // A refused user must be stopped before the file is fetched: the refusal is logged, and a
    // negative position shows that the fetch line is absent.
    if (c.answer == -3) {
        EXPECT_TRUE(log.waitForLine("GET_HISTORY: Username failed to match admin names.", 10000));
        EXPECT_LT(log.find("GET_HISTORY: get job history file."), 0);
    }
}

// The rows cover an answer of 1 with a file, -1 for an empty file, -2 when ACCT lacks A_RES
// although the reservation file exists on disk, and -3 for a user who is not an administrator. In
// the second row, selector 1 and reply 7 empty the reservation file while the job file keeps its
// text.
INSTANTIATE_TEST_SUITE_P(
    Requests, GetHistoryCaseTest,
    ::testing::Values(
        HistoryCase{"version 89 sends no selector and gets the job file", "A_ON A_RES", 89,
                    NO_SELECTOR, true, "job records", "reservation lines\n", 1, "job records", 0,
                    "job records", "reservation lines\n"},
        HistoryCase{"version 90 picks the reservation file, a nonzero reply empties it",
                    "A_ON A_RES", 90, 1, true, "job records", "reservation lines\n", 1,
                    "reservation lines\n", 7, "job records", ""},
        HistoryCase{"selector 0 picks the job file, reply 0 keeps it", "A_ON", 230, 0, true,
                    "job records", nullptr, 1, "job records", 0, "job records", nullptr},
        HistoryCase{"no reservation file object", "A_ON", 230, 1, true, "job records",
                    "reservation lines\n", -2, nullptr, 0, "job records", "reservation lines\n"},
        HistoryCase{"an empty file", "A_ON", 230, 0, true, "", nullptr, -1, nullptr, 0, "",
                    nullptr},
        HistoryCase{"a user who is not an administrator", "A_ON", 230, 0, false, "job records",
                    nullptr, -3, nullptr, 0, "job records", nullptr}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) {
        // Test names may hold only letters, digits and underscores, so the row's index is used and
        // not its description, which has spaces.
        return "Case" + std::to_string(info.index);
    });

TEST_F(GetHistoryTest, ARequesterThatStallsIsCutOffAndTheFileServedAgain) {
    config.set("ACCT", "A_ON");
    // The deadline must pass before the wait for the closed connection below gives up.
    config.set("INBOUND_TRANSACTION_TIMEOUT", "3");
    std::ofstream(jobFile()) << "job records";
    ASSERT_NO_FATAL_FAILURE(startServing());

    FakePeer stalled(block, "hostB");
    std::string file;
    ASSERT_EQ(1, request(stalled, 230, 0, file));
    EXPECT_EQ("job records", file);
    // No reply to the file: the deadline ends the transaction.
    EXPECT_TRUE(stalled.closedByPeer(15000)) << log.text();
    // The missing reply counts as 0, so the file keeps its records and the next requester can
    // still get them.
    ASSERT_TRUE(log.waitForLine("GET_HISTORY: trunc = 0", 10000)) << log.text();
    EXPECT_EQ("job records", textOf(jobFile()));

    // A second connection shows that the daemon still serves after the cut-off; its reply of 1
    // empties the file.
    FakePeer next(block, "hostB");
    ASSERT_EQ(1, request(next, 230, 0, file));
    EXPECT_EQ("job records", file);
    ASSERT_TRUE(next.sendRecord(Body().i32(1)));
    ASSERT_TRUE(log.waitForLine("GET_HISTORY: trunc = 1", 10000)) << log.text();
    EXPECT_EQ("", textOf(jobFile()));
}

// The job file has records and the current user is an administrator, so only the bad credential
// can account for the -2.
TEST_F(GetHistoryTest, ASpoiledCredentialIsAnsweredAsIfThereWereNoFile) {
    config.set("ACCT", "A_ON");
    std::ofstream(jobFile()) << "job records";
    ASSERT_NO_FATAL_FAILURE(startServing());
    FakePeer requester(block, "hostB");
    Header header;
    header.credential_mode = Header::BAD;
    ASSERT_TRUE(requester.connect(address(), SCHEDD_PORT));
    ASSERT_TRUE(requester.send(GetHistoryCmd, Body().i32(0), header));
    EXPECT_EQ(-2, requester.ack());
    EXPECT_TRUE(log.waitForLine("GET_HISTORY: Validation check failed, returning -2 size.", 10000))
        << log.text();
    EXPECT_EQ("job records", textOf(jobFile()));
}

TEST_F(GetHistoryTest, AReadingOfTheConfigurationReopensTheFiles) {
    config.set("ACCT", "A_ON");
    // The folder does not exist, so the daemon cannot open its history there, and the records
    // written to jobFile() are out of its reach until the setting changes.
    config.set("HISTORY", tree.root() + "/no-such-folder/history");
    std::ofstream(jobFile()) << "job records";
    ASSERT_NO_FATAL_FAILURE(startServing());
    std::string file;
    FakePeer first(block, "hostB");
    EXPECT_EQ(-2, request(first, 230, 0, file)) << log.text();

    config.set("HISTORY", jobFile());
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    // The new reading happens in the daemon's own time. Without waiting for this line, the second
    // request could still meet the old settings.
    ASSERT_TRUE(log.waitForLine("set number_of_networks = -1 at reconfig", 20000)) << log.text();
    FakePeer second(block, "hostB");
    EXPECT_EQ(1, request(second, 230, 0, file)) << log.text();
    EXPECT_EQ("job records", file);
}

// The test writes neither file, so their presence shows that the daemon created them at start-up.
TEST_F(GetHistoryTest, AccountingOpensBothFilesAtStartUpWithTheirMode) {
    config.set("ACCT", "A_ON A_RES");
    ASSERT_NO_FATAL_FAILURE(startServing());
    for (const std::string& path : {jobFile(), reservationFile()}) {
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st)) << path << "\n" << log.text();
        // The mask removes the file type and keeps the permission bits along with set-id and
        // sticky, so the mode has to be 0660 exactly.
        EXPECT_EQ(0660, (int)(st.st_mode & 07777)) << path;
    }
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
}

// A submitter that hangs up once the job is stored and acknowledged: the
// arrival ends the job, and the job's end writes its step to the history,
// once, whatever the daemon does until it stops.
TEST_F(GetHistoryTest, AJobEndedByItsSubmitterHangingUpIsWrittenOnce) {
    config.set("ACCT", "A_ON");
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    FakeSubmitter submitter(block, "hostB");
    int number = submitter.jobNumber(address(), SCHEDD_PORT).second;
    ASSERT_GT(number, 0);
    std::string id = "hostA." + std::to_string(number);

    // The job's record alone; the executables never come.
    Job* job = newSubmittedJob("hostA", number, me(), (int)getuid(), 1);
    Header header;
    header.origin = QV_XactCommand;
    header.destination = QV_XactSchedd;
    // Packs the origin from bit 28, the destination from bit 24 and the command below them: origin
    // 1, destination 2 and command 3 would give 0x12000003. Both ends come from the header, so the
    // encoded job and its header agree.
    int route = header.origin << 28 | header.destination << 24 | JobArrivedCmd;
    FakePeer& connection = submitter.connection();
    ASSERT_TRUE(connection.connect(address(), SCHEDD_PORT));
    ASSERT_TRUE(connection.send(JobArrivedCmd, Body().object(*job, header.version, route), header));
    // The body has been encoded and sent by now, so the test gives up its own reference to the
    // job.
    job->rel_ref("newSubmittedJob");
    EXPECT_EQ(1, connection.ack()) << log.text();
    submitter.disconnect();

    ASSERT_TRUE(log.waitForLine("TERMINATE_JOB: Job " + id + " is terminating.", 10000))
        << log.text();
    // The daemon is stopped before the file is read, so a second record written during shutdown
    // would be counted too.
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    std::vector<std::vector<std::string>> records = jobRecords(jobFile());
    ASSERT_EQ(1u, records.size()) << log.text();
    // The one record holds the job's id and then its only step: for job 5, "hostA.5" and
    // "hostA.5.0".
    EXPECT_EQ((std::vector<std::string>{id, id + ".0"}), records[0]);
}

}  // namespace
}  // namespace qvharness
