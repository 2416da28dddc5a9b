// The daemon's side of qvuserproxy in one process against the real program
// (with the stand-in job command file parser), run as root for the owner
// nobody, the other cluster's daemon played by ClusterFilePeer over a
// socket pair: the file relays both ways, the local copies and deletions,
// the re-parse and merge, and the staging operations of a job.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "ClusterFilePeer.h"
#include "ScheddConfiguredDaemon.h"
#include "LoopbackBlock.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "TestConfiguration.h"
#include "ScheddTestJobs.h"
#include "TestTree.h"
#include "UserProxyProcess.h"
#include "WholeFile.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "job/Node.h"
#include "job/QvResourceReq.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "support/PrivateIpc.h"
#include "support/SignalThreadEnvironment.h"

using qvharness::readWhole;

namespace {

// The folder of the stand-in proxy, as the installation's BIN.
std::string standInBin() {
    // A program at /b/qv/qvuserproxy gives /b/qv; the daemon's side appends "/qvuserproxy" itself.
    std::string path = QV_STANDIN_USERPROXY;
    return path.substr(0, path.rfind('/'));
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow a link, so a dangling one still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// Gives each test its own tree and configuration and folders for two users: what the proxy has to
// write as nobody lies under owner, what it must not be able to change under rootDir. Jobs made by
// the helpers are collected in `jobs` and released at the end.
class UserProxyProcessTest : public ::testing::Test {
public:
    // config takes block and tree, and segments takes block and config, so the members have to be
    // declared in that order below; the order in this list does not decide it.
    UserProxyProcessTest()
        : block(qvharness::LoopbackBlock::currentTestName()), tree(qvharness::LoopbackBlock::currentTestName()),
          config(block, tree.root(), 1), segments(block, config) {}

    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs and then
        // finds no jobs.
        if (geteuid() != 0) GTEST_SKIP() << "the proxy takes an owner's identity only when started as root";
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
        struct passwd* account = getpwnam("nobody");
        ASSERT_NE(account, nullptr) << "no account nobody";
        uid = (int)account->pw_uid;
        gid = (int)account->pw_gid;
        chmod(tree.root().c_str(), 0755);
        owner = tree.path("owner");
        rootDir = tree.path("root");
        spool = tree.path("spool");
        ASSERT_EQ(mkdir(owner.c_str(), 0755), 0);
        ASSERT_EQ(chown(owner.c_str(), (uid_t)uid, (gid_t)gid), 0);
        // Stays root's with mode 0755: nobody can look in here but cannot create a file, which the
        // receive test uses to make a destination fail.
        ASSERT_EQ(mkdir(rootDir.c_str(), 0755), 0);
        mkdir(spool.c_str(), 0755);
        config.set("BIN", standInBin());
        config.set("SPOOL", spool);
        // childTermination passes this on as the time limit for the child's error output; a value
        // not above 0 would become 30 there.
        config.set("CLIENT_TIMEOUT", "10");
        config.set("CLUSTER_NAME", "here");
        // The two classes differ in what the scale-across test needs: only wide allows such jobs
        // and has default resources. Both limit the wall clock to one hour, 3600 seconds.
        config.addStanza("narrow", {"type = class", "wall_clock_limit = 1:00:00"});
        config.addStanza("wide", {"type = class", "allow_scale_across = true", "wall_clock_limit = 1:00:00",
                                  "default_resources = ConsumableCpus(2)"});
        std::string why;
        ASSERT_TRUE(readTestConfiguration(config, segments, why)) << why;
    }
    void TearDown() override {
        // The environment is the test process's own, so what one test sets would reach the next.
        unsetenv("QUIVR_CONFIG");
        unsetenv("QV_XDR_SEND_BLOCKSIZE");
        unsetenv("QV_XDR_RECV_BLOCKSIZE");
        for (WmJob* job : jobs) job->rel_ref("test");
    }

    // A file of nobody's.
    std::string ownerFile(const std::string& name, const std::string& text, mode_t mode = 0644) {
        std::string path = owner + "/" + name;
        // The unnamed stream is closed at the end of the statement, so the text is in the file
        // before mode and owner change. The explicit chmod makes the mode independent of the
        // umask.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        EXPECT_EQ(chown(path.c_str(), (uid_t)uid, (gid_t)gid), 0);
        return path;
    }

    // A job of nobody's (or of `user` with `user_uid`) with the cluster
    // files given as (local, resolved remote) pairs.
    WmJob* newJob(const std::vector<std::pair<std::string, std::string>>& inputs,
                  const std::vector<std::pair<std::string, std::string>>& outputs, const char* user = "nobody",
                  int user_uid = -1) {
        // The cast relies on Job::allocate making a WmJob in this program.
        WmJob* job = static_cast<WmJob*>(Job::allocate());
        job->get_ref("test");
        jobs.push_back(job);
        job->id(string("hostA.7"));
        job->number(7);
        job->host(string("hostA"));
        Credential* credential = Credential::allocate();
        credential->userName(string(user));
        int user_gid = gid;
        // There are three ways to the ids: nobody takes those found in SetUp, another name without
        // a uid is looked up, and a given uid is used as it is. "root" with 0 thus gets uid 0 and
        // gid 0, "daemon" the ids of that account.
        if (user_uid < 0 && std::string(user) != "nobody") {
            // Another account's ids, as the machine knows them.
            struct passwd* account = getpwnam(user);
            EXPECT_NE(nullptr, account) << user;
            if (account != nullptr) {
                user_uid = (int)account->pw_uid;
                user_gid = (int)account->pw_gid;
            }
        }
        credential->uid(user_uid >= 0 ? user_uid : uid);
        credential->gid(user_uid == 0 ? 0 : user_gid);
        job->credential(*credential);
        for (const auto& pair : inputs) {
            ClusterFile* file = new ClusterFile(string(pair.first.c_str()), string(pair.second.c_str()));
            file->resolvedRemoteName(string(pair.second.c_str()));
            job->addClusterInputFile(file);
        }
        for (const auto& pair : outputs) {
            ClusterFile* file = new ClusterFile(string(pair.first.c_str()), string(pair.second.c_str()));
            file->resolvedRemoteName(string(pair.second.c_str()));
            job->addClusterOutputFile(file);
        }
        return job;
    }

    // Job 7 of nobody's, its spool files named by `key`, submitted from
    // `submit_dir`, whose one step (of `flags`) runs "/bin/old" as its
    // master task: a job to parse again.
    WmJob* reparsedJob(int key, const char* submit_dir, int flags) {
        WmJob* job = makeJob("hostA", 7, 1, Step::STATE_IDLE);
        jobs.push_back(job);
        // The key names the spool file while the job's number stays 7: key 12 means job000012.jcf.
        job->jobqueue_key = key;
        job->submitDir(string(submit_dir));
        // The same path stands in the job's list and in the master task below, so a test can tell
        // whether the old or the new executable is in place after a merge.
        job->executables().insert(string("/bin/old"));
        Credential* credential = Credential::allocate();
        credential->userName(string("nobody"));
        credential->uid(uid);
        credential->gid(gid);
        job->credential(*credential);
        Step* step = job->steps()->first();
        if (flags != 0) step->stepVars()->flags(flags);
        Node* node = new Node();
        Task* master = new Task();
        master->taskType(Task::MASTER);
        master->taskVars(new TaskVars());
        master->taskVars()->executable(string("/bin/old"));
        node->addTask(master);
        step->addNode(node);
        return job;
    }

    // The transaction stream of the daemon's side, and the peer's end.
    struct Connection {
        // Declared before the stream, so that it is destroyed after it: the stream works on this
        // descriptor.
        std::unique_ptr<FileDesc> daemon_end;
        std::unique_ptr<QvStream> stream;
        int peer_fd = -1;
    };
    void connect(Connection& c) {
        int fds[2];
        // An ASSERT leaves only this helper. The callers therefore wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        c.daemon_end.reset(new FileDesc(fds[0]));
        c.daemon_end->limitTo(30);
        c.stream.reset(new QvStream(c.daemon_end.get(), XDR_DECODE));
        c.peer_fd = fds[1];
    }

    int uid = -1;
    int gid = -1;
    std::string owner, rootDir, spool;
    std::vector<WmJob*> jobs;
    qvharness::LoopbackBlock block;
    qvharness::TestTree tree;
    qvharness::TestConfiguration config;
    qvharness::ConfigSegments segments;
};

// ---- receive: the peer sends, the proxy writes as the owner ----

struct ReceiveCase {
    const char* name;
    // -1 switches the hook off; with 0 nothing is written and the result is -1.
    int not_ready;     // the peer's hook
    // -1 switches it off; with 1 the first file still arrives whole and the later ones do not.
    int torn;
    bool first_unwritable;  // the first destination's folder is root's
    const char* block_size; // QV_XDR_RECV_BLOCKSIZE of the proxy; null: unset
    int result;
    // Looked up with find: an empty text matches any message, so those cases leave it unchecked.
    const char* in_message;
    std::vector<bool> written;
};

// Runs the whole way from the peer's stream through the daemon's object into files of nobody. The
// files go in order, and a failure stops the rest: with torn at 1 only out0 exists, although out1
// and out2 could have been written.
TEST_F(UserProxyProcessTest, ReceivedOutputFilesAreWrittenAsTheOwnerOrStopAtTheFirstFailure) {
    const std::vector<ReceiveCase> cases = {
        {"AllThree", -1, -1, false, nullptr, 0, "", {true, true, true}},
        {"SmallBlocksRaised", -1, -1, false, "1000", 0, "", {true, true, true}},
        {"LargeBlocks", -1, -1, false, "65536", 0, "", {true, true, true}},
        {"PeerNotReady", 0, -1, false, nullptr, -1, "", {false, false, false}},
        {"NoTemporaryFileForTheFirst", -1, -1, true, nullptr, -2, "2539-890", {false, false, false}},
        {"TornRecord", -1, 1, false, nullptr, -2, "2539-877", {true, false, false}},
    };
    std::string payload(200000, 'x');
    // 23 divides neither 1000 nor 65536, so a block lost or doubled shifts the letters and shows
    // in the comparison. The 200000 bytes need several blocks even at 65536.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = (char)('a' + i % 23);
    std::vector<std::string> sources;
    for (int i = 0; i < 3; i++) {
        std::string path = rootDir + "/source" + std::to_string(i);
        std::ofstream(path, std::ios::binary) << payload << i;
        sources.push_back(path);
    }
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.block_size) setenv("QV_XDR_RECV_BLOCKSIZE", c.block_size, 1);
        else unsetenv("QV_XDR_RECV_BLOCKSIZE");
        std::string dir = owner + "/" + c.name;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.c_str(), (uid_t)uid, (gid_t)gid), 0);
        std::string first = dir + "/out0";
        // Only the first destination is out of nobody's reach. That out1 and out2 are missing too
        // shows that the proxy stopped and did not go on to them.
        if (c.first_unwritable) first = rootDir + "/" + c.name + "-out0";
        std::vector<std::string> locals = {first, dir + "/out1", dir + "/out2"};
        WmJob* job = newJob({}, {{locals[0], "/r/0"}, {locals[1], "/r/1"}, {locals[2], "/r/2"}});
        Connection connection;
        ASSERT_NO_FATAL_FAILURE(connect(connection));
        qvharness::ClusterFilePeer peer(connection.peer_fd);
        peer.not_ready = c.not_ready;
        peer.torn = c.torn;
        // The peer has to send while the daemon's side receives, since three files of 200001 bytes
        // may not fit in the socket's buffer.
        auto sending = std::async(std::launch::async, [&] { return peer.sendFiles(sources); });
        string message;
        int result = job->receiveClusterOutputFiles(*connection.stream, message);
        // Joins the peer before the results are judged and before the connection is closed.
        sending.get();
        EXPECT_EQ(c.result, result) << message.c_str();
        EXPECT_NE(std::string(message.c_str()).find(c.in_message), std::string::npos) << message.c_str();
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(c.written[i], exists(locals[i])) << locals[i];
            if (!c.written[i] || !exists(locals[i])) continue;
            struct stat st;
            ASSERT_EQ(stat(locals[i].c_str(), &st), 0);
            EXPECT_EQ((uid_t)uid, st.st_uid) << locals[i];
            // A received file has mode 0700, unlike a local copy, which keeps its source's mode
            // (see the copy test below).
            EXPECT_EQ(0700u, st.st_mode & 07777) << locals[i];
            // A plain truth test, so that a mismatch does not print two texts of 200 KB.
            EXPECT_TRUE(readWhole(locals[i]) == payload + std::to_string(i)) << locals[i];
        }
    }
}

// ---- send: the proxy reads as the owner, the peer receives ----

TEST_F(UserProxyProcessTest, SentInputFilesGoByLocalOrResolvedNames) {
    struct SendCase {
        const char* name;
        bool remote;     // a job from another cluster: resolved names
        int not_ready;
        const char* missing;  // a source the owner does not have
        const char* owner;    // the job's owner; nobody owns the files
        int result;
        int received;
    };
    const std::vector<SendCase> cases = {
        {"LocalNames", false, -1, nullptr, "nobody", 0, 2},
        {"ResolvedNamesAfterTheClusterInformation", true, -1, nullptr, "nobody", 0, 2},
        {"ReceiverNotReady", false, 0, nullptr, "nobody", -1, 0},
        {"UnreadableSource", false, -1, "local0", "nobody", -2, 0},
        // Read with the owner's rights, not the daemon's: another user's
        // private file is refused.
        {"AnotherUsersPrivateFile", false, -1, nullptr, "daemon", -2, 0},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = std::string(c.name);
        std::vector<std::pair<std::string, std::string>> inputs;
        for (int i = 0; i < 2; i++) {
            std::string local = ownerFile(dir + "-local" + std::to_string(i), "local " + std::to_string(i));
            // Both names exist with different texts, so the received text tells which name the
            // proxy opened.
            std::string resolved = ownerFile(dir + "-resolved" + std::to_string(i), "resolved " + std::to_string(i));
            inputs.push_back({local, resolved});
        }
        if (c.missing) unlink(inputs[0].first.c_str());
        // Leaves nobody, the file's owner, able to read it and shuts out the job owner "daemon".
        // Where the file was just removed the call changes nothing.
        chmod(inputs[0].first.c_str(), 0600);
        WmJob* job = newJob(inputs, {}, c.owner);
        // Cluster information naming another cluster than "here" makes the job a remote one, whose
        // files are sent by their resolved names.
        if (c.remote) {
            ClusterInfo* info = new ClusterInfo();
            info->submittingCluster(string("elsewhere"));
            job->clusterInfo(info);
        }
        Connection connection;
        ASSERT_NO_FATAL_FAILURE(connect(connection));
        qvharness::ClusterFilePeer peer(connection.peer_fd);
        peer.not_ready = c.not_ready;
        std::vector<std::string> got = {rootDir + "/" + dir + "-got0", rootDir + "/" + dir + "-got1"};
        auto receiving = std::async(std::launch::async, [&] { return peer.receiveFiles(got); });
        string message;
        int result = job->sendClusterInputFiles(*connection.stream, message);
        receiving.get();
        EXPECT_EQ(c.result, result) << message.c_str();
        if (c.result == -2) {
            // The proxy could not open the source: its own text follows.
            EXPECT_NE(std::string::npos, std::string(message.c_str()).find("2539-868")) << message.c_str();
        }
        int received = 0;
        for (int i = 0; i < 2; i++) {
            // An empty file counts as not received: the peer may have opened it before the
            // transfer failed.
            if (!exists(got[i]) || readWhole(got[i]).empty()) continue;
            received++;
            EXPECT_EQ((c.remote ? "resolved " : "local ") + std::to_string(i), readWhole(got[i]));
        }
        EXPECT_EQ(c.received, received);
    }
}

// ---- local copies and deletions ----

TEST_F(UserProxyProcessTest, LocalCopiesSkipEqualNamesAndDeletionsFollowTheCopyBits) {
    std::string a = ownerFile("a", "A");
    std::string same = ownerFile("same", "S");
    std::string b_copy = owner + "/b-copy";
    std::string b = ownerFile("b", "B", 0640);
    std::string a_copy = owner + "/a-copy";
    // Output files: the resolved name is the source, the local the copy.
    WmJob* job = newJob({{a, a_copy}, {same, same}}, {{b_copy, b}});
    string message;
    // With no proxy given, this starts a child of its own and copies from local to resolved name,
    // a to a-copy. The pair with equal names is left out by differingPairs.
    EXPECT_EQ(0, job->copyLocalClusterInputFiles(nullptr, message)) << message.c_str();
    EXPECT_EQ(0, job->copyLocalClusterOutputFiles(message)) << message.c_str();
    EXPECT_EQ("A", readWhole(a_copy));
    EXPECT_EQ("B", readWhole(b_copy));
    struct stat st;
    ASSERT_EQ(stat(b_copy.c_str(), &st), 0);
    EXPECT_EQ((uid_t)uid, st.st_uid);
    EXPECT_EQ(0640u, st.st_mode & 07777) << "a copy keeps its source's mode";
    // These bits are what the deletion below goes by: a list whose bit is missing is not looked
    // at.
    EXPECT_EQ(WmJob::SCHEDD_INPUT_FILE_COPIES | WmJob::SCHEDD_OUTPUT_FILE_COPIES, job->scheddFlags());

    // The input copy and the output's source go; the owner's own files
    // (equal names) and the copied output stay.
    EXPECT_EQ(0, job->deleteClusterFiles(message)) << message.c_str();
    EXPECT_FALSE(exists(a_copy));
    EXPECT_FALSE(exists(b));
    EXPECT_TRUE(exists(a));
    EXPECT_TRUE(exists(same));
    EXPECT_TRUE(exists(b_copy));
    EXPECT_EQ(0u, job->scheddFlags());
}

TEST_F(UserProxyProcessTest, AnEmptyListStillIdentifiesTheOwnerAndReadsTheFinalAcknowledgement) {
    WmJob* job = newJob({}, {});
    string message;
    // Uses the list form directly, because deleteFiles() without arguments returns before starting
    // a child when it finds no names.
    UserProxyProcess* proxy = new UserProxyProcess("-d", job, message);
    proxy->get_ref("test");
    Vector<string> none;
    EXPECT_EQ(0, proxy->deleteFiles(none)) << message.c_str();
    // Need not delete the object: the thread of childTermination may still hold its reference
    // until the child has ended.
    proxy->rel_ref("test");
}

TEST_F(UserProxyProcessTest, ACredentialOfRootIsRefusedByTheChild) {
    std::string a = ownerFile("a", "A");
    // uid 0 makes becomeUser refuse, so the daemon reads a ready flag of 0 and childIsReady puts
    // the child's text behind its own 2539-887.
    WmJob* job = newJob({{a, owner + "/a-copy"}}, {}, "root", 0);
    string message;
    EXPECT_EQ(-2, job->copyLocalClusterInputFiles(nullptr, message));
    std::string text = message.c_str();
    EXPECT_NE(text.find("2539-887"), std::string::npos) << text;
    EXPECT_NE(text.find("2539-87"), text.find("2539-887")) << "the child's own text follows: " << text;
    EXPECT_FALSE(exists(owner + "/a-copy"));
}

TEST_F(UserProxyProcessTest, TheChildHoldsOnlyItsThreePipes) {
    WmJob* job = newJob({}, {});
    string message;
    UserProxyProcess* proxy = new UserProxyProcess("-d", job, message);
    proxy->get_ref("test");
    // The steps are taken singly instead of through deleteFiles, which would stop the child before
    // its descriptors could be listed.
    ASSERT_EQ(0, proxy->spawnChild()) << message.c_str();
    ASSERT_EQ(0, proxy->giveChildIdentity()) << message.c_str();
    // The second process waits for its lists now.
    std::vector<std::string> fds;
    // An exec keeps the process id, so pid() still names the second process.
    std::string folder = "/proc/" + std::to_string(proxy->pid()) + "/fd";
    if (DIR* d = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') fds.push_back(e->d_name);
        closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    // Any further entry would be a descriptor of the daemon's still open in the owner's process.
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), fds);
    // No entry point ran here to stop the child, so the test does it.
    proxy->childTermination();
    proxy->rel_ref("test");
}

// ---- the staging rules without a child ----

TEST_F(UserProxyProcessTest, StagingStartsNoChildWithoutFilesAndRecordsCopiesByTheStoreRules) {
    struct StoreCase {
        const char* name;
        bool has_input;
        unsigned long long flags;
        int store_result;
        int result;
        unsigned long long flags_after;
        int updates;
        bool copied;
    };
    // Static, because updateStore is a plain function pointer and takes only a lambda without
    // captures.
    static std::atomic<int> updates{0};
    static int store_result = 0;
    // Put back after the loop. Until then only EXPECT is used: an ASSERT would return early and
    // leave the replacement in place for later tests.
    int (*daemon_store)(WmJob&) = WmJob::updateStore;
    WmJob::updateStore = [](WmJob&) {
        updates++;
        return store_result;
    };
    // The input bit goes to the store before the copy is made: when that update fails, the result
    // is -2, the flags are as before and no copy exists. A job not held in the store takes the bit
    // without a store call, so the -1 set up for it is never returned.
    const std::vector<StoreCase> cases = {
        {"NoLists", false, 0, 0, 0, 0, 0, false},
        {"OutputBitWithoutOutputList", false, WmJob::SCHEDD_OUTPUT_FILE_COPIES, 0, 0,
         WmJob::SCHEDD_OUTPUT_FILE_COPIES, 0, false},
        {"NotInTheStore", true, 0, -1, 0, WmJob::SCHEDD_INPUT_FILE_COPIES, 0, true},
        {"StoreFailsWhileRecordingInputCopies", true, WmJob::SCHEDD_HELD_IN_STORE, -1, -2,
         WmJob::SCHEDD_HELD_IN_STORE, 1, false},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        updates = 0;
        store_result = c.store_result;
        std::string a = ownerFile(std::string(c.name) + "-in", "I");
        std::string copy = owner + "/" + c.name + "-copy";
        WmJob* job = c.has_input ? newJob({{a, copy}}, {}) : newJob({}, {});
        job->scheddFlags(c.flags);
        string message;
        EXPECT_EQ(c.result, job->copyLocalClusterInputFiles(nullptr, message)) << message.c_str();
        EXPECT_EQ(0, job->copyLocalClusterOutputFiles(message));
        // Left out with an input list: after a copy it would delete the file and clear the bit
        // that are checked below.
        if (!c.has_input) {
            EXPECT_EQ(0, job->deleteClusterFiles(message));
        }
        EXPECT_EQ(c.flags_after, job->scheddFlags());
        EXPECT_EQ(c.updates, updates.load());
        if (c.result == -2) {
            EXPECT_EQ(std::string("Cannot update job hostA.7 in JobQueue.\n"), message.c_str());
        }
        EXPECT_EQ(c.copied, exists(copy));
    }
    WmJob::updateStore = daemon_store;
}

// ---- the re-parse of a job command file ----

struct ReparseCase {
    const char* name;
    const char* jcf;         // the spooled file; null: none
    const char* other_jcf;   // a file under the job's number, when its key differs
    // Names the spooled file; the job's number is 7 in every case.
    int key;                 // the job's store key
    // With it the step's record keeps no saved executables, so the new one stays after the merge.
    bool distributes;        // filter 100
    bool filed;              // the step has a record in the daemon's trees
    const char* submit_dir;
    int result;
    const char* in_message;
    const char* executable_after;  // the master task's, after the merge
    const char* class_after;
};

// Each case spools its file, lets startUserProxy run the re-parse and then looks at the daemon's
// job. Where the result is not 0, the old executable and the empty class show that nothing was
// merged.
TEST_F(UserProxyProcessTest, TheReparsedJobIsMergedKeepingTheExecutablesAndTheIdentity) {
    const std::vector<ReparseCase> cases = {
        {"Parsed", "step /bin/new class=small\n", nullptr, 7, false, false, "/home/u", 0, "", "/bin/new", "small"},
        {"ParseError", "not a line of ours\n", nullptr, 7, false, false, "/home/u", -3, "Syntax error at line 1",
         "/bin/old", ""},
        {"StepCountDiffers", "step /bin/a\nstep /bin/b\n", nullptr, 7, false, false, "/home/u", -3, "2539-878",
         "/bin/old", ""},
        {"MissingFile", nullptr, nullptr, 7, false, false, "/home/u", -1, "2539-876", "/bin/old", ""},
        {"DistributingStepSavesNothing", "step /bin/new class=small\n", nullptr, 7, true, true, "/home/u", 0, "",
         "/bin/new", "small"},
        {"SavedExecutablesComeBack", "step /bin/new class=small\n", nullptr, 7, false, true, "/home/u", 0, "",
         "/bin/old", "small"},
        {"TheKeysFileIsParsed", "step /bin/new class=bykey\n", "not a line of ours\n", 12, false, false, "/home/u", 0,
         "", "/bin/new", "bykey"},
        {"ABlankInTheSubmitDirectoryStartsNoChild", "step /bin/new\n", nullptr, 7, false, false, "/home/a b", -1,
         "is not one word", "/bin/old", ""},
        {"TheIdentityLineChangesNothing", "identity owner=root uid=0 number=99\nstep /bin/new class=small\n", nullptr,
         7, false, false, "/home/u", 0, "", "/bin/new", "small"},
    };
    for (const ReparseCase& c : cases) {
        SCOPED_TRACE(c.name);
        WmJob* job = reparsedJob(c.key, c.submit_dir, c.distributes ? StepVars::STEPVARS_FLAG_DISTRIBUTE : 0);
        if (c.filed) {
            // Files the job so that findStep below has a record to return; for a step that is not
            // distributed the old executable is saved there and comes back after the merge.
            ASSERT_EQ(0, configuredDaemon().insertJob(job, 0));
        }
        char name[64];
        // Six digits with leading zeros: key 12 gives /job000012.jcf.
        snprintf(name, sizeof(name), "/job%06d.jcf", c.key);
        if (c.jcf) std::ofstream(spool + name) << c.jcf;
        snprintf(name, sizeof(name), "/job%06d.jcf", 7);
        // Where key and number differ, the number's file does not parse, so reading the wrong one
        // would end in -3.
        if (c.other_jcf) std::ofstream(spool + name) << c.other_jcf;

        Connection connection;
        ASSERT_NO_FATAL_FAILURE(connect(connection));
        string message;
        // Stays null when no child was started; otherwise the caller gets a reference to release.
        UserProxyProcess* proxy = nullptr;
        string copyfile("-rw");
        int result = job->startUserProxy(*connection.stream, message, &proxy, copyfile);
        EXPECT_EQ(c.result, result) << message.c_str();
        EXPECT_NE(std::string(message.c_str()).find(c.in_message), std::string::npos) << message.c_str();
        // The options for the child are separated by blanks, so a directory with a blank is
        // refused before a child starts.
        if (std::string(c.submit_dir).find(' ') != std::string::npos) {
            EXPECT_EQ(nullptr, proxy);
        }
        if (proxy != nullptr) proxy->rel_ref("test");

        Step* after = job->steps()->first();
        EXPECT_EQ(1, after->nodes().size()) << "the step's nodes are updated, not added to";
        Task* task = after->masterTask();
        ASSERT_NE(nullptr, task);
        EXPECT_STREQ(c.executable_after, task->taskVars()->executable().c_str());
        EXPECT_STREQ(c.class_after, after->stepVars()->jobClass().c_str());
        // Never taken from the owner's file.
        EXPECT_EQ(7, job->number());
        EXPECT_STREQ("hostA.7", job->id().c_str());
        EXPECT_STREQ("hostA.7.0", after->id().c_str());
        EXPECT_EQ(c.key, job->jobqueue_key);
        EXPECT_STREQ("nobody", job->credential()->userName().c_str());
        EXPECT_EQ(uid, job->credential()->uid());
        if (c.filed) {
            ScheddStep* ss = configuredDaemon().findStep(after->id(), "test");
            ASSERT_NE(nullptr, ss);
            if (c.distributes) {
                EXPECT_EQ(nullptr, ss->taskVars) << "filter 100 saves nothing";
            } else {
                ASSERT_NE(nullptr, ss->taskVars);
                EXPECT_STREQ("/bin/old", ss->taskVars->executable().c_str());
            }
            ss->rel_stepRef("test");
            // The next filed case inserts a job with the same id, hostA.7, again.
            unfileJob(configuredDaemon(), job);
        }
        // Both possible names go, since MissingFile needs a spool without a file and a leftover
        // could be parsed by a later case.
        unlink((spool + "/job000007.jcf").c_str());
        unlink((spool + "/job000012.jcf").c_str());
    }
}

TEST_F(UserProxyProcessTest, WithACopyFlagTheChildStaysForTheInputFiles) {
    std::string input = ownerFile("input", "IN");
    std::string copy = owner + "/input-here";
    WmJob* job = newJob({{input, copy}}, {});
    job->jobqueue_key = 7;
    job->submitDir(string("/home/u"));
    job->executables().insert(string("/bin/old"));
    // newJob makes no steps. One is added to match the single step of the file, as differing
    // counts end in -3.
    Step* step = Step::allocate();
    step->id(string("hostA.7.0"));
    job->addStep(step);
    std::ofstream(spool + "/job000007.jcf") << "step /bin/new\n";
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(connect(connection));
    string message;
    UserProxyProcess* proxy = nullptr;
    string copyfile("-rw");
    ASSERT_EQ(0, job->startUserProxy(*connection.stream, message, &proxy, copyfile)) << message.c_str();
    ASSERT_NE(nullptr, proxy);
    EXPECT_GT(proxy->pid(), 0) << "the child still runs after the merge";
    // The lists go without a second identity exchange.
    EXPECT_EQ(0, job->copyLocalClusterInputFiles(proxy, message)) << message.c_str();
    // The copy above used the running child and stopped it at its end; this gives back the
    // reference that came from startUserProxy.
    proxy->rel_ref("test");
    EXPECT_EQ("IN", readWhole(copy));
    EXPECT_EQ((unsigned long long)WmJob::SCHEDD_INPUT_FILE_COPIES, job->scheddFlags());
}

// A scale-across job's steps after the re-parse: the class test runs on
// the main cluster of scale-across jobs or for a distributed step, the wall
// clock test and the class defaults for a distributed step only.
TEST_F(UserProxyProcessTest, AScaleAcrossJobsStepsMeetThisClustersClasses) {
    struct Case {
        const char* name;
        bool main;
        bool distributes;
        const char* jcf;
        int result;
        const char* in_message;
        const char* task_requirements;  // the master task's, after
    };
    // narrow does not allow scale-across jobs; both classes limit the wall clock to 3600 seconds,
    // so 7200 is too long and 600 fits. The third case breaks both rules, and its -4 shows that
    // the class is tested first.
    const std::vector<Case> cases = {
        {"TheMainClusterTestsTheClass", true, false, "step /bin/new class=narrow cluster_option=scale_across\n", -4,
         "Class narrow does not allow jobs that require scale-across scheduling.", ""},
        {"ElsewhereANotDistributedStepIsNotTested", false, false,
         "step /bin/new class=narrow cluster_option=scale_across wall_clock_limit=7200\n", 0, "", ""},
        {"TheClassBeforeTheLimit", false, true,
         "step /bin/new class=narrow cluster_option=scale_across wall_clock_limit=7200\n", -4,
         "Class narrow does not allow", ""},
        {"ALimitOverTheClasses", false, true,
         "step /bin/new class=wide cluster_option=scale_across wall_clock_limit=7200\n", -5,
         "The hard wall clock limit", ""},
        {"AFittingDistributedStepTakesTheDefaults", false, true,
         "step /bin/new class=wide cluster_option=scale_across wall_clock_limit=600\n", 0, "", "ConsumableCpus(2)"},
        {"OnTheMainClusterAFittingStepTakesNone", true, false,
         "step /bin/new class=wide cluster_option=scale_across wall_clock_limit=600\n", 0, "", ""},
    };
    ASSERT_NE(nullptr, QvConfig::this_cluster);
    // The entry filed below has to carry this cluster's own name for isScaleAcrossMain to go by
    // its flags.
    string own = QvConfig::this_cluster->text("CLUSTER_NAME");
    ASSERT_FALSE(own.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case files an entry of the same name, so the one before has to go first.
        QvMCluster::clearRegistry();
        QvMCluster* here = new QvMCluster();
        here->setName(own.c_str());
        here->cluster_flags = c.main ? QvMCluster::MCLUSTER_FLAG_SCALE_ACROSS_MAIN : 0;
        ASSERT_EQ(1, QvMCluster::file(here));
        ASSERT_EQ(c.main, QvConfig::this_cluster->isScaleAcrossMain());

        WmJob* job = reparsedJob(7, "/home/u",
                                 StepVars::STEPVARS_FLAG_SCALE_ACROSS |
                                     (c.distributes ? StepVars::STEPVARS_FLAG_DISTRIBUTE : 0));
        std::ofstream(spool + "/job000007.jcf") << c.jcf;

        Connection connection;
        ASSERT_NO_FATAL_FAILURE(connect(connection));
        string message;
        UserProxyProcess* proxy = nullptr;
        string copyfile("-rw");
        EXPECT_EQ(c.result, job->startUserProxy(*connection.stream, message, &proxy, copyfile)) << message.c_str();
        EXPECT_NE(std::string::npos, std::string(message.c_str()).find(c.in_message)) << message.c_str();
        // The class refusal ends the tests: no text about the limit may follow.
        if (c.result == -4) {
            EXPECT_EQ(std::string::npos, std::string(message.c_str()).find("wall clock")) << message.c_str();
        }
        if (proxy != nullptr) proxy->rel_ref("test");
        Task* task = job->steps()->first()->masterTask();
        ASSERT_NE(nullptr, task);
        std::string requirements;
        // Joined as name(amount), so that one string covers both a task without requirements,
        // which gives an empty text, and ConsumableCpus(2).
        for (QvResourceReq* req : task->resourceReqs().entries())
            requirements += std::string(req->name().c_str()) + "(" + std::to_string(req->amount()) + ")";
        EXPECT_EQ(c.task_requirements, requirements);
        unlink((spool + "/job000007.jcf").c_str());
    }
    // The registry is shared by the whole process, so later tests would find the last entry.
    QvMCluster::clearRegistry();
}

}  // namespace
