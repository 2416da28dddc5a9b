// qvrmovespool as an administrator on hostC: the spool of a failed
// job-queue daemon (hostF, written with the store classes, executables and
// job command files) moved to the running daemon of hostA, whose fake
// managers on hostB answer the move; a forged result from hostD meanwhile;
// a second run; a job the receiver holds already; a drained receiver; and
// the refusals made before any job is sent.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <glob.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "ScheddDaemonTest.h"
#include "ScheddMoveSpoolClient.h"
#include "WholeFile.h"
#include "job/MoveSpoolReturnData.h"
#include "util/JobQueue.h"

namespace qvharness {
namespace {

const char* const FAILED = "hostF";
// Prefix that runs a command as user and group 65534 without supplementary groups, so that it is
// not the administrator, root.
const char* const NOBODY[] = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The ports listening on `address` (IPv4), from the kernel's table.
std::vector<int> listeningPorts(const std::string& address) {
    in_addr wanted;
    inet_pton(AF_INET, address.c_str(), &wanted);
    char hex[16];
    snprintf(hex, sizeof(hex), "%08X", wanted.s_addr);
    std::vector<int> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the table's heading line.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state;
        words >> slot >> local >> remote >> state;
        // State 0A is a listening socket. In a local field such as 0200007F:1F90 the first 8
        // characters are the address, and the port starts at index 9: hex 1F90 is 8080.
        if (state == "0A" && local.substr(0, 8) == hex) ports.push_back((int)strtol(local.substr(9).c_str(), nullptr, 16));
    }
    return ports;
}

// Adds a second, failed spool to the running-daemon fixture, along with helpers that fill it, run
// the command against it and look at what is left.
class QvrMoveSpoolTest : public ScheddDaemonTest {
protected:
    QvrMoveSpoolTest() : ScheddDaemonTest(4) {
        // The command counts as the administrator's when it runs as root, which the AS_NOBODY case
        // avoids.
        config.set("QUIVR_ADMIN", "root");
        // Both fake managers accept a move by default; a test may replace an answer, as the first
        // one does.
        negotiator.answer(MoveSpoolJobsCmd, FakePeer::Reply::ack(1));
        resmgr.answer(MoveSpoolJobsCmd, FakePeer::Reply::ack(1));
        resmgr.answer(QueryMachineVersionCmd, FakePeer::Reply::none());
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    }

    void SetUp() override {
        ScheddDaemonTest::SetUp();
        // A skip in the base class does not leave this function by itself, so the steps below need
        // this return.
        if (IsSkipped()) return;
        // Others may now enter the folder, which the command needs when it runs as user 65534.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        failed = tree.root() + "/failed";
        ASSERT_EQ(0, mkdir(failed.c_str(), 0755));
    }

    // The failed daemon's jobs `numbers`, one idle step and one executable
    // each, with their spool files.
    void writeFailedSpool(const std::vector<int>& numbers) {
        // The map is loaded into this process once per fixture, since a test may fill the spool
        // more than once.
        if (!host_map_loaded) {
            std::string map = tree.root() + "/test-hosts";
            block.writeHostMap(map);
            HostMap::theHostMap().load(map.c_str());
            host_map_loaded = true;
        }
        // O_CREAT lets the first call make the store and a later one add to it. The store is local
        // to this function, so it is closed on return; one still open would make the command
        // refuse, as the STORE_HELD case shows.
        JobQueue store(failed.c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        for (int n : numbers) {
            Job* job = failedDaemonJob(FAILED, n, {MovedStep{Step::STATE_IDLE, Status::STATE_IDLE, {}}}, Job::BATCH,
                                       "_Quiverstak_scheduler_ID_", "root");
            ASSERT_EQ(0, store.store(job));
            job->rel_ref("test");
            char base[64];
            // Job 1 gets job000001.ickpt.0 and job000001.jcf, so each job adds two files to what
            // failedFiles counts.
            snprintf(base, sizeof(base), "/job%06d", n);
            ASSERT_TRUE(writeWhole(failed + base + ".ickpt.0", "#!/bin/sh\necho " + std::to_string(n) + "\n"));
            ASSERT_TRUE(writeWhole(failed + base + ".jcf", "# @ queue\n"));
        }
    }

    // Runs the command as on hostC with the published configuration. `prefix` comes before the
    // program's path and so can change the user or folder it starts in.
    CommandOutcome move(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back(QV_QVRMOVESPOOL);
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, commandEnvironment(segments, "hostC", Catalogs::FOUND), tree.root(), 60000);
    }

    // The ids of the jobs left in the failed spool's store.
    std::vector<std::string> failedJobs() {
        // The scan callback captures nothing, so it reaches the list through this static pointer,
        // which is set only for the length of the scan.
        static std::vector<std::string>* into = nullptr;
        std::vector<std::string> ids;
        into = &ids;
        JobQueue store(failed.c_str(), O_RDWR, 0660, nullptr);
        store.scan([](Job* job) {
            into->push_back(job->id().c_str());
            job->rel_ref("test");
            // Returning 0 lets the scan go on to the next job.
            return 0;
        });
        into = nullptr;
        return ids;
    }
    size_t failedFiles() {
        glob_t found = {};
        // A glob that fails or matches nothing counts as 0 files.
        size_t n = glob((failed + "/job*").c_str(), 0, nullptr, &found) == 0 ? found.gl_pathc : 0;
        globfree(&found);
        return n;
    }

    // The line the command prints before it opens the failed store; it appears even when the move
    // is then refused.
    std::string moving() { return "The job spool records in " + failed + " are being moved to hostA.\n"; }
    // The receiver names a moved job by its id there.
    static std::string moved(int n) {
        return "The records for job hostF." + std::to_string(n) + "@hostA were successfully transferred.\n";
    }
    static std::string notMoved(int n) {
        return "The records for job hostF." + std::to_string(n) + " were not transferred.\n";
    }

    std::string failed;
};

TEST_F(QvrMoveSpoolTest, MovesEveryJobOnceAndHearsOnlyTheTarget) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The move must not begin before the daemon has set up the keys it gives to received jobs.
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(writeFailedSpool({1, 2, 3}));
    // While the first job's manager is told, hostD posts a result of its
    // own to the command's listener: "job 1 failed".
    std::string command_address = block.addressOf("hostC");
    // Stays -99 unless the forged result was really connected and sent, so a forgery that never
    // went out is not taken for one left unanswered.
    std::atomic<int> forged_ack{-99};
    std::atomic<bool> forged_sent{false};
    // Replaces the accepting answer from the constructor. It runs while the command is in the
    // middle of a move, when its listener for results is open.
    negotiator.answer(MoveSpoolJobsCmd, FakePeer::Reply::custom([&](QvStream& s, const Received&) {
        // Called for each job, but only the first call forges.
        if (!forged_sent) {
            forged_sent = true;
            std::vector<int> ports = listeningPorts(command_address);
            // Only a single listening port on the command's address can be taken for its listener
            // with certainty.
            if (ports.size() == 1) {
                MoveSpoolReturnData forged;
                // Claims that job 1 failed and may be deleted. If the command believed it, the
                // output below would show hostF.1 as not transferred.
                forged.return_code = -99;
                forged.delete_job = 1;
                forged.job_id = "hostF.1";
                forged.messages("forged\n");
                FakePeer forger(block, "hostD");
                forger.setTimeout(3000);
                Header header;
                header.origin = QV_XactSchedd;
                header.destination = QV_XactAPI;
                int route = routeWord(QV_XactSchedd, QV_XactAPI, RemoteReturnCmd);
                if (forger.connect(command_address, ports[0]) &&
                    forger.send(RemoteReturnCmd, Body().object(forged, QV_PROTOCOL_VERSION, route), header))
                    forged_ack = forger.ack();
            }
        }
        // Then the manager accepts the move with 1, as the default answer does, so that the real
        // transfer goes on.
        int one = 1;
        return s.route(one) && s.endofrecord(TRUE);
    }));

    CommandOutcome first = move({"-h", "hostA", "-d", failed});
    EXPECT_EQ(0, first.status) << first.err << log.text();
    // All three jobs are reported as moved, in order, so the forged failure changed nothing and
    // its text is not in the output.
    EXPECT_EQ(moving() + moved(1) + moved(2) + moved(3) + "The transfer is complete.\n", first.out) << first.err;
    EXPECT_TRUE(forged_sent);
    EXPECT_EQ(FakePeer::NO_ACK, forged_ack) << "the forged result is not answered";
    EXPECT_TRUE(failedJobs().empty());
    EXPECT_EQ(0u, failedFiles()) << "the moved jobs' files left the failed spool";

    CommandOutcome second = move({"-h", "hostA", "-d", failed});
    EXPECT_EQ(0, second.status) << second.err;
    // An empty store is no error: the opening and closing lines are printed with no job between
    // them, and the status is 0.
    EXPECT_EQ(moving() + "The transfer is complete.\n", second.out) << "nothing is moved again";

    // The daemon is stopped before its store is read from this process.
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    std::set<std::string> ids;
    std::set<int> keys;
    for (Job* job : readStore()) {
        ids.insert(job->id().c_str());
        keys.insert(JobQueue::storeKey(*job));
    }
    EXPECT_EQ((std::set<std::string>{"hostF.1", "hostF.2", "hostF.3"}), ids);
    // The jobs keep their ids from hostF but are stored under keys of the receiver, which must be
    // distinct.
    EXPECT_EQ(3u, keys.size());
    for (int key : keys) {
        char name[64];
        // The executable is filed under the receiver's key, which need not be the job's old
        // number.
        snprintf(name, sizeof(name), "/job%06d.ickpt.0", key);
        EXPECT_EQ(0, access((tree.spool() + name).c_str(), F_OK)) << "the executable under the receiver's key " << key;
    }
}

TEST_F(QvrMoveSpoolTest, AJobTheReceiverHoldsLeavesTheFailedSpool) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(writeFailedSpool({4}));
    // This first move puts hostF.4 into the receiver's store, which makes the next one a
    // duplicate.
    ASSERT_EQ(0, move({"-h", "hostA", "-d", failed}).status);
    ASSERT_NO_FATAL_FAILURE(writeFailedSpool({4, 5}));
    CommandOutcome again = move({"-h", "hostA", "-d", failed});
    EXPECT_EQ(1, again.status);
    // One refused job does not stop the others: hostF.5 still moves, but the refusal of hostF.4
    // makes the status 1.
    EXPECT_EQ(moving() + notMoved(4) + moved(5) + "qvr_move_spool: 1 of the 2 jobs were not moved.\n", again.out)
        << again.err;
    EXPECT_TRUE(contains(again.err, "2512-731")) << again.err;
    EXPECT_TRUE(failedJobs().empty()) << "the duplicate's delete flag is 1";
}

TEST_F(QvrMoveSpoolTest, ADrainedReceiverTakesNoJob) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    {
        FakePeer master(block, "hostA");
        ASSERT_TRUE(master.connect(address(), SCHEDD_PORT));
        Header header;
        // The drain order is sent with the origin QV_XactCM, the way this test stands in for the
        // sender the daemon takes it from.
        header.origin = QV_XactCM;
        header.destination = QV_XactSchedd;
        ASSERT_TRUE(master.send(DrainCmd, Body(), header));
        ASSERT_TRUE(master.sendEndOfTransmission());
    }
    // Without this wait the move could reach the daemon before the drain order has taken effect.
    ASSERT_TRUE(log.waitForLine("DRAIN_COMMAND: Schedd is draining.", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(writeFailedSpool({6, 7}));
    CommandOutcome outcome = move({"-h", "hostA", "-d", failed});
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(moving() + notMoved(6) + notMoved(7) + "qvr_move_spool: 2 of the 2 jobs were not moved.\n", outcome.out)
        << outcome.err;
    EXPECT_TRUE(contains(outcome.err, "2512-726")) << outcome.err;
    // Unlike a duplicate, a job refused by a draining receiver stays in the failed store, with
    // both of its files: 2 jobs, 4 files.
    EXPECT_EQ((std::vector<std::string>{"hostF.6", "hostF.7"}), failedJobs());
    EXPECT_EQ(4u, failedFiles());
}

// A receiver that takes the job and never reports: the job counts as not
// moved once INBOUND_TRANSACTION_TIMEOUT has passed, and stays.
TEST_F(QvrMoveSpoolTest, AJobWhoseResultNeverComesStays) {
    config.set("INBOUND_TRANSACTION_TIMEOUT", "2");
    std::string why;
    // No daemon is started in this test, so the configuration is published here, after the timeout
    // is set, and the fake can take the daemon's port on hostA.
    ASSERT_TRUE(segments.publish(&why)) << why;
    FakePeer silent(block, "hostA");
    silent.answer(MoveSpoolJobsCmd, FakePeer::Reply::custom([](QvStream& s, const Received&) {
        // The header read, then "draining" for the job: its result would
        // follow apart, and never does.
        int one = 1, draining = 2;
        s.encode();
        // The 1 accepts the header, after which the command sends the job itself.
        if (!s.route(one) || !s.endofrecord(TRUE)) return false;
        s.decode();
        if (!s.skiprecord()) return false;  // the job
        s.encode();
        return s.route(draining) && s.endofrecord(TRUE);
    }));
    ASSERT_TRUE(silent.listen(SCHEDD_PORT));
    ASSERT_NO_FATAL_FAILURE(writeFailedSpool({9}));
    CommandOutcome outcome = move({"-h", "hostA", "-d", failed});
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(moving() + notMoved(9) + "qvr_move_spool: 1 of the 1 jobs were not moved.\n", outcome.out)
        << outcome.err;
    // The message gives the configured timeout, 2 seconds, which shows that the setting reached
    // the command.
    EXPECT_TRUE(contains(outcome.err, "No result for job hostF.9 came from the Quivr_schedd on hostA within 2 seconds."))
        << outcome.err;
    EXPECT_EQ((std::vector<std::string>{"hostF.9"}), failedJobs());
}

struct RefusalCase {
    const char* what;
    std::vector<std::string> args;  // "FAILED" stands for the failed spool
    // How the command is run: as it is, as user 65534, from a folder that has been removed, or
    // while this process holds the failed store open.
    enum { PLAIN, AS_NOBODY, CURRENT_FOLDER_GONE, STORE_HELD } how;
    int status;
    std::vector<std::string> out;  // parts of standard output, in order
};

// Makes googletest show the case's name instead of its raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class QvrMoveSpoolRefusals : public QvrMoveSpoolTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(QvrMoveSpoolRefusals, SendsNoJob) {
    const RefusalCase& c = GetParam();
    std::string why;
    ASSERT_TRUE(segments.publish(&why)) << why;
    ASSERT_NO_FATAL_FAILURE(writeFailedSpool({8}));
    std::vector<std::string> args;
    // The spool's path is known only once the fixture has made its folder, so the cases carry a
    // placeholder.
    for (const std::string& a : c.args) args.push_back(a == "FAILED" ? failed : a);
    std::vector<std::string> prefix;
    // The array is copied in front of the command, so setpriv starts it.
    if (c.how == RefusalCase::AS_NOBODY) prefix.assign(std::begin(NOBODY), std::end(NOBODY));
    if (c.how == RefusalCase::CURRENT_FOLDER_GONE)
        prefix = {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" \"$@\""};
    std::unique_ptr<JobQueue> held;
    // An open store in this process plays the failed daemon that is still running.
    if (c.how == RefusalCase::STORE_HELD) held.reset(new JobQueue(failed.c_str(), O_RDWR, 0660, nullptr));
    CommandOutcome outcome = move(args, prefix);
    // Closed before failedJobs opens the same store below.
    held.reset();
    EXPECT_EQ(c.status, outcome.status) << outcome.err;
    // Each part is searched for from the end of the one before, so the parts must appear in the
    // given order, though other text may stand between them.
    size_t at = 0;
    for (const std::string& part : c.out) {
        std::string expected = part == "MOVING" ? moving() : part;
        size_t found = outcome.out.find(expected, at);
        EXPECT_NE(std::string::npos, found) << expected << " in " << outcome.out << outcome.err;
        if (found != std::string::npos) at = found + expected.size();
    }
    // Whatever the reason for the refusal, the job is still in the failed store.
    EXPECT_EQ((std::vector<std::string>{"hostF.8"}), failedJobs());
}

const char* const SHORT_USAGE = "Usage: qvrmovespool { -? | -H | -v | [ -d directory ] -h hostname }\n";

// The cases differ in how far the command gets: usage errors and the missing folder end it before
// the MOVING line, while a caller who is no administrator and a store in use are refused after it.
INSTANTIATE_TEST_SUITE_P(
    Runs, QvrMoveSpoolRefusals,
    ::testing::Values(
        RefusalCase{"q alone", {"-q"}, RefusalCase::PLAIN, 1, {SHORT_USAGE}},
        RefusalCase{"short usage", {"-?"}, RefusalCase::PLAIN, 0, {SHORT_USAGE}},
        RefusalCase{"another letter", {"-h", "hostA", "-z"}, RefusalCase::PLAIN, 1, {SHORT_USAGE}},
        RefusalCase{"not an administrator",
                    {"-h", "hostA", "-d", "FAILED"},
                    RefusalCase::AS_NOBODY,
                    1,
                    {"MOVING", "qvrmovespool: 2512-025 Only the Quiverstack administrator is permitted to issue this "
                               "command.\n"}},
        RefusalCase{"the current folder gone",
                    {"-h", "hostA"},
                    RefusalCase::CURRENT_FOLDER_GONE,
                    1,
                    {"qvrmovespool: 2512-090 The getcwd function failed with error No such file or directory.\n"}},
        RefusalCase{"the failed daemon still running",
                    {"-h", "hostA", "-d", "FAILED"},
                    RefusalCase::STORE_HELD,
                    1,
                    {"MOVING", "is in use by another process"}}));

}  // namespace
}  // namespace qvharness
