// qvracctmrg against a real job-queue daemon on hostA, whose history files
// are written before it starts, and a fake one on hostC that sends what a
// test scripts (a file that cannot fit, a transfer cut short), as one table
// of runs: what each host's line says, what the global file holds after,
// and what became of each daemon's file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "ScheddDaemonTest.h"
#include "WholeFile.h"

namespace qvharness {

namespace {

// Put before the command, this runs it with user and group 65534 and no supplementary groups.
const char* const NOBODY[] = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the fake daemon on hostC sends after its answer 1.
struct FakeFile {
    std::string bytes;     // the pieces sent
    long long announced;   // the byte count announced
    bool whole;            // the transfer ends (0 and the record's end)
};

// The fixture sets up three hosts: the real daemon on hostA, the fake on hostC and the command
// itself as hostB. The settings made in the constructor are defaults that a test may still change,
// as long as it does so before startServing.
class QvrAcctMrgTest : public ScheddDaemonTest {
protected:
    QvrAcctMrgTest() : fake(block, "hostC") {
        config.set("HISTORY", tree.root() + "/history");
        config.set("RESERVATION_HISTORY", tree.root() + "/reservation_history");
        config.set("QUIVR_ADMIN", "root");
        config.set("ACCT", "A_ON A_RES");
        config.set("GLOBAL_HISTORY", tree.root() + "/global");
    }

    void SetUp() override {
        ScheddDaemonTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before the directories are prepared.
        if (IsSkipped()) return;
        // The command also runs as user 65534, which must be able to pass through the root and
        // write into the global directory.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        ASSERT_EQ(0, mkdir((tree.root() + "/global").c_str(), 0777));
        // The umask may take bits from the mode given to mkdir, so the mode is set again.
        ASSERT_EQ(0, chmod((tree.root() + "/global").c_str(), 0777));
    }

    // The fake on hostC: answer 1 and `file`, then the requester's answer
    // is kept in `fake_ack` (-99: none came).
    void serveFake(const FakeFile& file) {
        // The reply runs after this method has returned, when the caller's temporary is gone, so
        // it reads a copy kept in the fixture.
        served = file;
        fake.answer(GetHistoryCmd, FakePeer::Reply::custom([this](QvStream& s, const Received&) {
            int answer = 1;
            long long count = served.announced;
            if (!s.route(answer) || !s.route(count)) return false;
            // The bytes go out in pieces of at most four, each after its own length: "first host"
            // is sent as 4, 4 and 2 bytes. A length of 0 then ends the file.
            for (size_t at = 0; at < served.bytes.size(); at += 4) {
                std::string piece = served.bytes.substr(at, 4);
                int n = (int)piece.size();
                if (!s.route(n) || !xdr_opaque(s.stream, &piece[0], (u_int)n)) return false;
            }
            int end = 0;
            if (served.whole && !s.route(end)) return false;
            // The record is sent even when the transfer is cut, so the command does receive the
            // pieces before the break.
            if (!s.endofrecord(TRUE)) return false;
            // A cut transfer stops without reading an answer, so fake_ack stays at -99.
            if (!served.whole) return false;
            // The stream is turned round to read the requester's answer. If none can be read,
            // fake_ack keeps its -99.
            s.decode();
            int ack = -99;
            if (s.route(ack)) fake_ack = ack;
            s.skiprecord();
            return true;
        }));
        // The answer is in place before the port opens, so the first request already finds it.
        ASSERT_TRUE(fake.listen(SCHEDD_PORT));
    }

    CommandOutcome run(const std::vector<std::string>& args, bool as_nobody = false) {
        std::vector<std::string> argv;
        if (as_nobody) argv.assign(std::begin(NOBODY), std::end(NOBODY));
        argv.push_back(QV_QVRACCTMRG);
        // The table of cases is built without a fixture and cannot know the directory's path, so
        // the word "GLOBAL" stands for it there.
        for (const std::string& a : args) argv.push_back(a == "GLOBAL" ? tree.root() + "/global" : a);
        return runCommand(argv, commandEnvironment(segments, "hostB", Catalogs::FOUND), tree.root());
    }

    // The global files made, by name.
    std::vector<std::string> globalFiles() {
        std::vector<std::string> names;
        DIR* dir = opendir((tree.root() + "/global").c_str());
        // A directory that cannot be opened counts as one without files.
        while (struct dirent* e = dir ? readdir(dir) : nullptr)
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        if (dir != nullptr) closedir(dir);
        return names;
    }
    std::string globalText() {
        std::vector<std::string> names = globalFiles();
        // The text is given only when there is exactly one file. Otherwise the number of files
        // takes its place, so a failed comparison shows what was found.
        return names.size() == 1 ? readWhole(tree.root() + "/global/" + names[0]) : "(" + std::to_string(names.size()) + " files)";
    }

    FakePeer fake;
    FakeFile served;
    // Atomic because the fake's reply sets it while the test body may be reading it.
    std::atomic<int> fake_ack{-99};
};

struct MergeCase {
    const char* what;
    const char* job_file;  // hostA's, null: none
    std::vector<std::string> args;
    bool as_nobody;
    std::vector<std::string> lines;
    const char* global;     // null: no global file
    const char* job_after;  // hostA's file after
};

// gtest calls this to print a case; without it a failure would show the bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.what; }

class MergeCaseTest : public QvrAcctMrgTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeCaseTest, ReportsEachHostAndKeepsWhatItCouldNotStore) {
    const MergeCase& c = GetParam();
    // An empty text still makes a file, of length 0; only a null leaves the file out.
    if (c.job_file) std::ofstream(tree.root() + "/history") << c.job_file;
    std::ofstream(tree.root() + "/reservation_history") << "reservation lines\n";
    // A fatal failure inside startServing returns only from there, and the macro ends the test
    // here as well.
    ASSERT_NO_FATAL_FAILURE(startServing());
    CommandOutcome r = run(c.args, c.as_nobody);
    // The command ends with 0 even when a host could not be reached or its file was not received;
    // the lines alone tell how each host went.
    EXPECT_EQ(0, r.status) << r.out << r.err;
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out << r.err;
    // With a null `global` the global file is not compared.
    if (c.global) {
        EXPECT_EQ(c.global, globalText()) << r.out;
    }
    // The daemon may still be at work on its file when the command has ended, so its log is waited
    // for before the file is read.
    ASSERT_TRUE(log.waitForLine("GET_HISTORY: ", 10000)) << log.text();
    if (c.job_after) {
        // Only a file that is to change has to be waited for: from "job records" to "" the
        // truncation must be logged first, while with -R the job file stays and is read at once.
        if (std::string(c.job_after) != std::string(c.job_file ? c.job_file : "")) {
            ASSERT_TRUE(log.waitForLine("GET_HISTORY: trunc = 1", 10000)) << log.text();
        }
        EXPECT_EQ(c.job_after, readWhole(tree.root() + "/history"));
    }
}

// The byte counts are the lengths of the files written above: 11 for "job records" and 18 for
// "reservation lines" with its newline. Cases are named by index because gtest allows no spaces or
// punctuation in a test name, which the descriptions have.
INSTANTIATE_TEST_SUITE_P(
    Runs, MergeCaseTest,
    ::testing::Values(
        MergeCase{"a whole file is merged and the daemon's emptied", "job records", {"-h", "hostA"}, false,
                  {"qvracctmrg: History transferred successfully from hostA (11 bytes)"}, "job records", ""},
        MergeCase{"an empty file", "", {"-h", "hostA"}, false,
                  {"qvracctmrg: History file has a length of 0 on host hostA."}, "", ""},
        MergeCase{"-R picks the reservation file", "job records", {"-h", "hostA", "-R"}, false,
                  {"qvracctmrg: History transferred successfully from hostA (18 bytes)"}, "reservation lines\n",
                  "job records"},
        MergeCase{"a user the daemon does not take for an administrator", "job records", {"-h", "hostA"}, true,
                  {"qvracctmrg: Error receiving history file from hostA.",
                   "qvracctmrg: 2512-193 VORSK is enabled for this Quiverstack cluster."},
                  "", "job records"},
        MergeCase{"no daemon, and the host list ends at an option", "job records",
                  {"-h", "hostD", "hostA", "-d", "GLOBAL"}, false,
                  {"qvracctmrg: 2512-021 Cannot connect to Quivr_schedd on host hostD.",
                   "qvracctmrg: History transferred successfully from hostA (11 bytes)"},
                  nullptr, ""}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(QvrAcctMrgTest, NoFileOnTheDaemonAndThreeHostsBeforeR) {
    // Reservation accounting is off and no reservation file is written. The job file is there, so
    // the answer that no file is available shows that -R does not fall back on it.
    config.set("ACCT", "A_ON");
    std::ofstream(tree.root() + "/history") << "job records";
    ASSERT_NO_FATAL_FAILURE(startServing());
    CommandOutcome r = run({"-h", "hostA", "hostD", "hostE", "-R"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "qvracctmrg: No history file is available on host hostA.")) << r.out;
    EXPECT_TRUE(contains(r.out, "qvracctmrg: 2512-021 Cannot connect to Quivr_schedd on host hostD.")) << r.out;
    EXPECT_TRUE(contains(r.out, "qvracctmrg: 2512-021 Cannot connect to Quivr_schedd on host hostE.")) << r.out;
    // The global file is made even though no host delivered anything.
    std::vector<std::string> names = globalFiles();
    ASSERT_EQ(1u, names.size());
    // rfind from position 0 gives 0 only when the name begins with this text; 12 more characters
    // must follow it.
    EXPECT_EQ(0u, names[0].rfind("reservation_globalhist.", 0)) << names[0];
    EXPECT_EQ(std::string("reservation_globalhist.").size() + 12, names[0].size()) << names[0];
}

TEST_F(QvrAcctMrgTest, NoDirectoryStopsBeforeAnyConnection) {
    // Neither the configuration nor the command line names a directory now, since -d is not given.
    config.set("GLOBAL_HISTORY", "");
    std::ofstream(tree.root() + "/history") << "job records";
    ASSERT_NO_FATAL_FAILURE(startServing());
    CommandOutcome r = run({"-h", "hostA"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.out, "qvracctmrg: 2512-152 GLOBAL_HISTORY is not specified in config file\nand user did "
                                "not specify output directory.")) << r.out << r.err;
    // A negative position means that the text is not in the log: the daemon was never asked for
    // its history.
    EXPECT_LT(log.find("GET_HISTORY"), 0);
}

// hostC's file does not fit, or its transfer ends short: its records are
// not in the global file and it hears no answer, so it keeps them; hostA's
// records, merged before, stay.
TEST_F(QvrAcctMrgTest, AFileThatCannotBeStoredIsCutAwayAndNotAcknowledged) {
    std::ofstream(tree.root() + "/history") << "job records";
    ASSERT_NO_FATAL_FAILURE(startServing());
    // Four bytes are sent but 2 to the 55th, or 32 PiB, announced, so the announced count and not
    // the data makes the file too large.
    ASSERT_NO_FATAL_FAILURE(serveFake({"fake", 1LL << 55, true}));
    CommandOutcome r = run({"-h", "hostA", "hostC"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "History transferred successfully from hostA (11 bytes)")) << r.out;
    // The directory's path stands between the two parts of the message, so they are looked for
    // separately.
    EXPECT_TRUE(contains(r.out, "qvracctmrg: 2512-150 Not enough available filesystem space for ")) << r.out;
    EXPECT_TRUE(contains(r.out, ". Transfer from hostC aborted.")) << r.out;
    EXPECT_EQ("job records", globalText());
    EXPECT_EQ(-99, fake_ack.load());
}

// The directory on a small tmpfs of a mount namespace of the command's:
// the real daemon's file does not fit after the fake's, which does.
TEST_F(QvrAcctMrgTest, ARealDaemonsFileThatDoesNotFitStaysWithTheDaemon) {
    // 200 KiB cannot fit into the 64 KiB tmpfs below, while the fake's 10 bytes can.
    std::string big(200 * 1024, 'r');
    std::ofstream(tree.root() + "/history") << big;
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(serveFake({"first host", 10, true}));
    std::string small = tree.root() + "/small", kept = tree.root() + "/global";
    ASSERT_EQ(0, mkdir(small.c_str(), 0755));
    // The command line is the test's own: cp takes the file out of the
    // namespace before the tmpfs goes.
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                     "mount -t tmpfs -o size=64k qvtest \"$0\" || exit 99; "
                                     "\"$1\" -d \"$0\" -h hostC hostA; rc=$?; cp \"$0\"/globalhist.* \"$2\"/; exit $rc",
                                     small, QV_QVRACCTMRG, kept};
    // The shell gets the mount point as $0, the command as $1 and the directory that outlives the
    // namespace as $2. A failed mount ends with 99 and so fails the status check, and the
    // command's own status is passed on past the copy.
    CommandOutcome r = runCommand(argv, commandEnvironment(segments, "hostB", Catalogs::FOUND), tree.root());
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "History transferred successfully from hostC (10 bytes)")) << r.out;
    EXPECT_TRUE(contains(r.out, ". Transfer from hostA aborted.")) << r.out;
    EXPECT_EQ("first host", globalText());
    // The line with 0 shows that the daemon has decided to keep its file; read earlier, a whole
    // file would prove nothing.
    ASSERT_TRUE(log.waitForLine("GET_HISTORY: trunc = 0", 20000)) << log.text();
    EXPECT_EQ(big, readWhole(tree.root() + "/history"));
    EXPECT_EQ(1, fake_ack.load());
}

TEST_F(QvrAcctMrgTest, ATransferCutShortLeavesTheGlobalFileAsItWas) {
    std::ofstream(tree.root() + "/history") << "job records";
    ASSERT_NO_FATAL_FAILURE(startServing());
    // 100 bytes are announced, but only 15 are sent and the closing 0 is left out.
    ASSERT_NO_FATAL_FAILURE(serveFake({"only part of it", 100, false}));
    CommandOutcome r = run({"-h", "hostA", "hostC"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "qvracctmrg: Error receiving history file from hostC.")) << r.out;
    // The 15 bytes that did arrive are not in the file, and what hostA sent before them is
    // untouched.
    EXPECT_EQ("job records", globalText());
    EXPECT_EQ(-99, fake_ack.load());
}

TEST_F(QvrAcctMrgTest, AWholeFakeTransferIsAcknowledgedAfterTheHostBefore) {
    std::ofstream(tree.root() + "/history") << "job records";
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_NO_FATAL_FAILURE(serveFake({"second host", 11, true}));
    CommandOutcome r = run({"-h", "hostA", "hostC"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // The files are joined in the order of the hosts after -h, with nothing put between them.
    EXPECT_EQ("job recordssecond host", globalText());
    // The fake may store the answer only after the command has ended, so the test waits for it.
    EXPECT_TRUE(waitUntil([&] { return fake_ack.load() != -99; }, 10000));
    EXPECT_EQ(1, fake_ack.load());
}

}  // namespace
}  // namespace qvharness
