// The installation exits of the road between clusters, run by an in-process
// daemon of a test configuration: the cluster metric and the user mapper
// are small scripts the cases write, run as the administrator (nobody).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CapturePrinter.h"
#include "LoopbackBlock.h"
#include "ScheddConfiguredDaemon.h"
#include "ScheddJob.h"
#include "ScheddTestJobs.h"
#include "TestTree.h"
#include "WholeFile.h"
#include "config/AdminIdentity.h"
#include "job/ClusterInfo.h"
#include "support/PrivateIpc.h"
#include "support/SignalThreadEnvironment.h"
#include "thread/SemaphoreConfig.h"
#include "util/UserLookup.h"

namespace {

// Gives each test its own directory tree and a cluster "south" whose metric and mapper are scripts
// under exits. A test writes a script with writeExit, calls the daemon, then reads back through
// ran and handed what the script saw. The members are built in declaration order, and config and
// segments take references to earlier ones, so block, tree, config and segments must stay in that
// order.
class ClusterExitsTest : public ::testing::Test {
public:
    ClusterExitsTest()
        : block(qvharness::LoopbackBlock::currentTestName()), tree(qvharness::LoopbackBlock::currentTestName()),
          config(block, tree.root(), 1), segments(block, config), exits(tree.path("exits")) {}

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        // The scripts run as nobody, who needs search permission on the root to reach them.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        ASSERT_EQ(0, mkdir(exits.c_str(), 0777));
        // mkdir's mode is cut down by the umask, so chmod sets it again in full; nobody must be
        // able to create the .ran and .fds files here.
        ASSERT_EQ(0, chmod(exits.c_str(), 0777));
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "south");
        // A test named "...WithoutAMetric..." or "...WithoutAMapper..." runs
        // without that exit.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The choice hangs on the test's name and has to be made before readTestConfiguration
        // below, so renaming a test can change its configuration.
        if (test.find("WithoutAMetric") == std::string::npos) config.set("CLUSTER_METRIC", exits + "/metric");
        if (test.find("WithoutAMapper") == std::string::npos) config.set("CLUSTER_USER_MAPPER", exits + "/mapper");
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA"});
        std::string why;
        ASSERT_TRUE(readTestConfiguration(config, segments, why)) << why;
        int gid = -1;
        ASSERT_EQ(0, qv_getUserID("nobody", nobody_uid, gid));
        // The administrator the daemon's start-up would have set.
        SemaphoreConfig::lockConfigWrite("test");
        // ClusterExit::run looks this name up for each run, so it decides which uid the scripts
        // report. It is changed under the configuration write lock.
        VarrowUidName = "nobody";
        SemaphoreConfig::unlockConfig("test");
    }
    void TearDown() override { unsetenv("QUIVR_CONFIG"); }

    // The exit `name` as a script that records its identity, descriptors
    // and arguments (one per line) in "<name>.ran", then runs `body`.
    void writeExit(const std::string& name, const std::string& body, mode_t mode = 0755) {
        std::string path = exits + "/" + name;
        // Records of an earlier case go first: a script that does not start would otherwise leave
        // the old ones to be taken for its own.
        unlink((path + ".ran").c_str());
        unlink((path + ".fds").c_str());
        std::ofstream out(path, std::ios::trunc);
        // find runs as a child and writes its own file: the shell's
        // descriptors are what it lists, no redirection of the shell's.
        out << "#!/bin/sh\n"
            << "find /proc/$$/fd -mindepth 1 -fprintf " << path << ".fds '%f -> %l\\n'\n"
            << "{ id -u; for a in \"$@\"; do echo \"[$a]\"; done; } > " << path << ".ran\n"
            << body << "\n";
        out.close();
        // Sets the exact mode whatever the umask, so 0644 gives a script that fails the execute
        // test. A fatal failure here only leaves this function, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(0, chmod(path.c_str(), mode));
    }
    // The uid line, then each argument in brackets.
    std::string ran(const std::string& name) { return qvharness::readWhole(exits + "/" + name + ".ran"); }
    // The exit's descriptors that are pipes or sockets, in order.
    std::string handed(const std::string& name) {
        // A line such as "1 -> pipe:[123]" yields 1. Other targets, for instance the script's own
        // file, are skipped, so a child with just its three standard pipes gives "0 1 2 ".
        std::istringstream lines(qvharness::readWhole(exits + "/" + name + ".fds"));
        std::vector<int> fds;
        for (std::string line; std::getline(lines, line);) {
            size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            std::string target = line.substr(arrow + 4);
            if (target.rfind("pipe:", 0) != 0 && target.rfind("socket:", 0) != 0) continue;
            fds.push_back(std::stoi(line.substr(0, arrow)));
        }
        // find lists the directory in no promised order, and the result is compared as one string.
        std::sort(fds.begin(), fds.end());
        std::string out;
        for (int fd : fds) out += std::to_string(fd) + " ";
        return out;
    }

    // Builds job hostB.7 with the given clusters as its requested list, in the order given, and
    // keeps it in records so that the destructor can release it.
    ScheddJob* jobFor(const std::vector<const char*>& clusters) {
        WmJob* job = makeJob("hostB", 7, 1, Step::STATE_IDLE);
        ClusterInfo* info = new ClusterInfo();
        for (const char* c : clusters) info->requestedClusterList().insert(string(c));
        job->clusterInfo(info);
        ScheddJob* sj = new ScheddJob(job);
        // The reference on the ScheddJob is taken before the one on the job is dropped, and is
        // held until the fixture is destroyed.
        sj->get_jobRef("test");
        job->rel_ref("test");
        records.push_back(sj);
        return sj;
    }
    // The body runs before the members are destroyed, so the jobs are released while the
    // configuration and its segments still exist.
    ~ClusterExitsTest() override {
        for (ScheddJob* sj : records) sj->rel_jobRef("test");
    }

    std::vector<ScheddJob*> records;
    qvharness::LoopbackBlock block;
    qvharness::TestTree tree;
    qvharness::TestConfiguration config;
    qvharness::ConfigSegments segments;
    std::string exits;
    int nobody_uid = -1;
};

// Holds spaces, both kinds of quotes, both forms of command substitution and a command separator.
// A shell that evaluated it would create a file named injected, which the test can look for.
const char* const SHELL_TEXT = "a b 'q' \"d\" $(touch injected) `touch injected`; touch injected";

TEST_F(ClusterExitsTest, MetricChoosesFromItsFirstLineAndExitCode) {
    // A descriptor of the daemon without close-on-exec stays the daemon's.
    int pair[2];
    // The pair is open across every run below; if the child inherited it, handed would list more
    // than "0 1 2 ".
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    struct Case {
        const char* name;
        std::string body;
        int rc;
        const char* chosen;
        const char* message;  // the start of the message on failure
        const char* logged;   // a line the log must hold
    };
    // The metric's name is the text before the first new line, so "c2\nc3\nmore\n" gives c2, and a
    // leading new line gives an empty name, which is refused. Any non-zero code here fails, yet
    // the printed name is still handed back: exit 200 is logged as -56 with c2 in chosen. In the
    // killed case the wait status has no exit code, so 0 is logged and c1 stands. The test on
    // $PPID keeps the script from killing the test process if that is its direct parent.
    const std::vector<Case> cases = {
        {"FirstLineOfSeveral", "printf 'c2\\nc3\\nmore\\n'; exit 0", 0, "c2", "", ""},
        {"NoNewLineAtAll", "printf c3", 0, "c3", "", ""},
        {"NewLineFirstIsTheNullName", "printf '\\nc2\\n'", -1, "",
         "qvsubmit:  The cluster_metric installation exit returned NULL cluster name.\n", ""},
        {"NothingPrinted", "exit 0", -1, "", "qvsubmit:  The cluster_metric installation exit returned NULL", ""},
        {"ExitAbove128IsNegative", "echo c2; exit 200", -1, "c2",
         "qvsubmit: 2539-827 The job hostB.7 requested cluster_metric decision, but an error occurred invoking the "
         "cluster_metric installation exit.\n",
         "metric program exited with -56"},
        {"ExitOneFails", "echo c2; exit 1", -1, "c2", "qvsubmit: 2539-827", "metric program exited with 1"},
        // The daemon's child is the shell that runs the script.
        {"KilledAfterPrintingSucceeds", "echo c1; [ $PPID = " + std::to_string(getpid()) + " ] || kill -9 $PPID",
         0, "c1", "", "metric program exited with 0"},
        {"StandardErrorIsLogged", "echo oops >&2; echo c1", 0, "c1", "", "Cluster Metric: oops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedDefault logs(D_ALWAYS | D_MULTICLUSTER);
        ASSERT_NO_FATAL_FAILURE(writeExit("metric", c.body));
        ScheddJob* sj = jobFor({"c1", "c2", "c3"});
        // The starting text shows that chosen is overwritten even when the call fails: the cases
        // without a name expect an empty string.
        string chosen("untouched"), message;
        EXPECT_EQ(c.rc, configuredDaemon().chooseCluster(sj, chosen, message));
        EXPECT_STREQ(c.chosen, chosen.c_str());
        // Position 0 makes this a test of the message's start; an empty expected text matches any
        // message.
        EXPECT_EQ(0u, std::string(message.c_str()).find(c.message)) << message.c_str();
        if (*c.logged) {
            EXPECT_EQ(1, logs.log().count(c.logged)) << logs.log().all();
        }
        // The metric is given the job's name, the number of requested clusters and then their
        // names, and runs under nobody's uid.
        EXPECT_EQ(std::to_string(nobody_uid) + "\n[hostB.7]\n[3]\n[c1]\n[c2]\n[c3]\n", ran("metric"));
        EXPECT_EQ("0 1 2 ", handed("metric"));
    }
    close(pair[0]);
    close(pair[1]);
}

TEST_F(ClusterExitsTest, EveryArgumentReachesTheExitWholeAndUnread) {
    ASSERT_NO_FATAL_FAILURE(writeExit("metric", "echo c1"));
    ASSERT_NO_FATAL_FAILURE(writeExit("mapper", "echo alice"));
    // The relative name in SHELL_TEXT would then be created in exits, which nobody may write to.
    // The root directory is checked as well at the end, in case the child runs there.
    ASSERT_EQ(0, chdir(exits.c_str()));
    ScheddJob* sj = jobFor({SHELL_TEXT});
    string chosen, message;
    EXPECT_EQ(0, configuredDaemon().chooseCluster(sj, chosen, message)) << message.c_str();
    // The count of 1 before the text shows that the spaces in it did not split it into several
    // arguments.
    EXPECT_NE(std::string::npos, ran("metric").find(std::string("[1]\n[") + SHELL_TEXT + "]\n")) << ran("metric");

    string user(SHELL_TEXT), cluster("north two"), mapped;
    EXPECT_EQ(0, configuredDaemon().userMapperProcess(user, cluster, mapped, message)) << message.c_str();
    // The mapper gets the user, the cluster and a final 1, with "north two" still a single
    // argument.
    EXPECT_EQ(std::to_string(nobody_uid) + "\n[" + SHELL_TEXT + "]\n[north two]\n[1]\n", ran("mapper"));
    EXPECT_EQ("0 1 2 ", handed("mapper"));
    EXPECT_NE(0, access((exits + "/injected").c_str(), F_OK)) << "a shell read an argument";
    EXPECT_NE(0, access("/injected", F_OK));
}

TEST_F(ClusterExitsTest, UserMapperNamesTheUserOrFails) {
    std::string long_name(10000, 'x');
    // 10000 characters without a new line exceed OUTPUT_LIMIT, so the mapped name in that case is
    // the first 8192 of them.
    ASSERT_TRUE(qvharness::writeWhole(exits + "/long", long_name));
    struct Case {
        const char* name;
        std::string body;
        mode_t mode;
        int rc;
        std::string mapped;
        const char* message;  // its start
        const char* also;     // further on in it
    };
    // Unlike the metric, the mapper may exit with 1 and still succeed. Exit 255 becomes 255 - 256
    // = -1 and fails, though alice is still handed back. Exit 0 with no output fails too, since
    // there is no name to use. Mode 0644 stops at the access test with errno 13, before the script
    // can run.
    const std::vector<Case> cases = {
        {"ExitOneIsNoFailure", "echo alice; exit 1", 0755, 0, "alice", "", ""},
        {"FirstLineOnly", "printf 'bob\\ncarol\\n'", 0755, 0, "bob", "", ""},
        {"Exit255IsMinusOne", "echo alice; exit 255", 0755, -1, "alice", "2539-832 The user mapper program ",
         "failed with rc = -1.\n"},
        {"NoOutput", "exit 0", 0755, -1, "",
         "2539-831 The Schedd did not receive the mapped user name from the user mapper program ", ""},
        {"OneReadOfAtMost8192Bytes", "cat " + exits + "/long", 0755, 0, long_name.substr(0, 8192), "", ""},
        {"NotExecutable", "echo alice", 0644, -1, "",
         "2539-826 The Schedd cannot access the cluster_user_mapper installation exit ", "errno=13 ["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(writeExit("mapper", c.body, c.mode));
        string user("alice"), cluster("north"), mapped, message;
        EXPECT_EQ(c.rc, configuredDaemon().userMapperProcess(user, cluster, mapped, message));
        EXPECT_EQ(c.mapped, mapped.c_str());
        EXPECT_EQ(0u, std::string(message.c_str()).find(c.message)) << message.c_str();
        EXPECT_NE(std::string::npos, std::string(message.c_str()).find(c.also)) << message.c_str();
    }
    // With the script gone, the existence test is the one that fails, hence errno 2 in place of
    // 13.
    unlink((exits + "/mapper").c_str());
    string user("alice"), cluster("north"), mapped, message;
    EXPECT_EQ(-1, configuredDaemon().userMapperProcess(user, cluster, mapped, message));
    EXPECT_NE(std::string::npos, std::string(message.c_str()).find("errno=2 [")) << message.c_str();
}

TEST_F(ClusterExitsTest, WithoutTheAdministratorNoExitRuns) {
    ASSERT_NO_FATAL_FAILURE(writeExit("metric", "echo c1"));
    ASSERT_NO_FATAL_FAILURE(writeExit("mapper", "echo alice"));
    SemaphoreConfig::lockConfigWrite("test");
    string admin = VarrowUidName;
    // An account that does not exist makes the lookup in ClusterExit::run fail, so it returns -1
    // with EPERM before any child is started.
    VarrowUidName = "qv_no_such_admin";
    SemaphoreConfig::unlockConfig("test");

    ScheddJob* sj = jobFor({"c1"});
    string chosen, message;
    EXPECT_EQ(-1, configuredDaemon().chooseCluster(sj, chosen, message));
    EXPECT_EQ(0u, std::string(message.c_str()).find("qvsubmit: 2539-827 ")) << message.c_str();
    string user("alice"), cluster("north"), mapped;
    EXPECT_EQ(-1, configuredDaemon().userMapperProcess(user, cluster, mapped, message));
    EXPECT_EQ(0u, std::string(message.c_str()).find("2539-830 User mapping was requested for user name alice on "
                                                    "cluster north, but an error occurred"))
        << message.c_str();
    // Both scripts write their .ran file before their body, so its absence shows that neither was
    // started.
    EXPECT_NE(0, access((exits + "/metric.ran").c_str(), F_OK));
    EXPECT_NE(0, access((exits + "/mapper.ran").c_str(), F_OK));

    // VarrowUidName is global and outlives the test. The checks above are EXPECT, which carry on
    // after a failure, so this restore is still reached.
    SemaphoreConfig::lockConfigWrite("test");
    VarrowUidName = admin;
    SemaphoreConfig::unlockConfig("test");
}

TEST_F(ClusterExitsTest, WithoutAMetricADecisionIsRefused) {
    ScheddJob* sj = jobFor({"c1", "c2"});
    string message;
    // SetUp leaves CLUSTER_METRIC unset because of this test's name; the refusal is code 3 with
    // its own message, 2539-828.
    EXPECT_EQ(3, configuredDaemon().processClusterMetric(sj, message));
    EXPECT_STREQ("qvsubmit: 2539-828 The job hostB.7 requested cluster_metric decision, but the cluster is not "
                 "configured for CLUSTER_METRIC.\n",
                 message.c_str());
}

TEST_F(ClusterExitsTest, AMetricThatCannotBeRunIsRefusedBeforeAnyThread) {
    // The script exists and can be read but not executed, so the message carries the path and
    // errno 13, and the code is again 3.
    ASSERT_NO_FATAL_FAILURE(writeExit("metric", "echo c1", 0644));
    ScheddJob* sj = jobFor({"c1"});
    string message;
    EXPECT_EQ(3, configuredDaemon().processClusterMetric(sj, message));
    std::string text = message.c_str();
    EXPECT_EQ(0u, text.find("qvsubmit: 2539-826 The Schedd cannot access the cluster_metric installation exit " +
                            exits + "/metric. errno=13 ["))
        << text;
}

// The credential the job gets; its case table holds the sent name, the
// mapper's result and what must come of it.
struct OwnerCase {
    const char* name;
    const char* sent_user;
    // Non-zero stands for a failed mapper, whose own message must then come back whatever mapped
    // holds.
    int mapper_rc;
    // Empty in the cases without a mapper, where the sent name is looked up instead.
    const char* mapped;
    // True when the job must end up with a new credential for nobody; false when it must keep the
    // sent one and message gives the start of the refusal.
    bool taken;
    const char* message;
};

// Runs each case on a fresh job, since a successful mapping replaces the job's credential.
void checkOwners(ClusterExitsTest& t, const std::vector<OwnerCase>& cases) {
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScheddJob* sj = t.jobFor({"south"});
        Credential* sent = new Credential();
        sent->userName(string(c.sent_user));
        // A made-up id that must not survive: the uid has to come from this system's account for
        // the resulting name.
        sent->uid(4242);
        sent->gid(4242);
        // One object serves as both the job's credential and the submitting one, so comparing
        // pointers afterwards tells whether the job's was replaced.
        sj->_job->credential(*sent);
        sj->_job->submittingCredential(sent);
        // A null result means the owner was accepted; otherwise it is a heap string with the
        // refusal, deleted at the end of the loop.
        string* message =
            configuredDaemon().mapUserCredential(sj, c.mapper_rc, string(c.mapped), string("the mapper's own text\n"));
        Credential* now = sj->_job->credential();
        if (c.taken) {
            // The streamed text is evaluated only when the expectation fails, that is when message
            // is not null.
            EXPECT_EQ(nullptr, message) << message->c_str();
            EXPECT_STREQ("nobody", now->userName().c_str());
            EXPECT_EQ(t.nobody_uid, now->uid()) << "the sent uid is never taken";
            EXPECT_EQ(0x2000, now->flags());
        } else {
            // ASSERT is needed here because the next line dereferences message.
            ASSERT_NE(nullptr, message);
            EXPECT_EQ(0u, std::string(message->c_str()).find(c.message)) << message->c_str();
            EXPECT_EQ(sent, now) << "the job's credential is left alone";
        }
        delete message;
    }
}

TEST_F(ClusterExitsTest, TheOwnerIsThisClustersAccountOfTheMappedName) {
    // The sent name alice plays no part once the mapper has answered. A failed mapper is refused
    // even though nobody is a valid account, and root is refused with the same 2539-829 text as a
    // name that does not exist.
    checkOwners(*this, {
        {"MappedName", "alice", 0, "nobody", true, ""},
        {"MapperFailedKeepsItsMessage", "alice", -1, "nobody", false, "the mapper's own text\n"},
        {"MappedToAnUnknownName", "alice", 0, "qv_nobody_here", false,
         "2539-829 The mapped user name qv_nobody_here for job hostB.7 is not a valid user on cluster south.\n"},
        {"MappedToRoot", "alice", 0, "root", false,
         "2539-829 The mapped user name root for job hostB.7 is not a valid user on cluster south.\n"},
    });
}

TEST_F(ClusterExitsTest, WithoutAMapperTheOwnerIsThisClustersAccountOfTheSentName) {
    // The sent name goes through the same checks as a mapped one: nobody is accepted, with the uid
    // of the local account, while root and an unknown name are refused.
    checkOwners(*this, {
        {"SentName", "nobody", 0, "", true, ""},
        {"SentRoot", "root", 0, "", false, "2539-829 The mapped user name root for job hostB.7"},
        {"SentUnknown", "qv_nobody_here", 0, "", false, "2539-829 The mapped user name qv_nobody_here"},
    });
}

}  // namespace
