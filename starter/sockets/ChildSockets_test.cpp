// The step's transaction sockets, made by the real starter's code inside
// the test as root for a step owned by nobody: their owners and modes, what
// is at their paths before, and which failure fails the set-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "StarterInProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/Element.h"
#include "support/ScratchDir.h"

namespace {

// Runs childListenSocket inside the test as root and judges it by what it leaves on disk: the
// file's type, owner and mode, and whether a client can connect. SetUp makes a fresh directory and
// works out the two paths the starter will use, jobOf builds the job whose step is passed in, and
// the helpers then look at those paths. The starter is reached through testStarter() and keeps its
// state between calls, so its listeners have to be closed before the next set-up. Without root the
// cases are skipped.
class ChildSocketsTest : public ::testing::Test {
public:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the sockets are given to their owner as root";
        ASSERT_TRUE(nobodyIds(uid, gid));
        char folder[] = "/tmp/qvcs.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        // Set only once the directory exists: TearDown takes an empty comm to mean that there is
        // nothing to remove, as after a skip.
        comm = folder;
        // The owner reaches its sockets through the folder.
        ASSERT_EQ(0, chmod(folder, 0711));
        testStarter().comm = comm;
        testStarter().step_id_arg = "hostA.3.0";
        stepPath = comm + "/.hostA.3.0_child_sun";
        // The starter runs inside the test, so the pid in its second socket's name is the test's
        // own.
        pidPath = comm + "/." + std::to_string(getpid()) + "_child_sun";
    }
    void TearDown() override {
        testStarter().listen_info.close();
        testStarter().listen_hx_info.close();
        if (!comm.empty()) {
            std::string rm = "rm -rf '" + comm + "'";
            EXPECT_EQ(0, system(rm.c_str()));
        }
    }

    // A job of nobody whose one step runs in `mode`.
    Job* jobOf(int mode) {
        // The caller deletes the job. Its credential needs a uid and gid of zero or more, or
        // childListenSocket refuses with EINVAL before it opens anything.
        Job* job = new Job();
        Credential* credential = new Credential();
        credential->userName("nobody");
        credential->uid(uid);
        credential->gid(gid);
        job->credential(*credential);
        Step* step = new Step();
        step->id("hostA.3.0");
        step->insert(QV_VarStepParallelMode, Element::allocate_int(mode));
        job->addStep(step);
        return job;
    }
    Step* stepOf(Job* job) { return job->steps()->first(); }

    bool isSocketOfNobody(const std::string& path, mode_t* mode = nullptr) {
        struct stat st;
        // lstat, so that a link leading to a socket does not count as one.
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
        // Filled in whoever owns the socket, but left alone when there is none, so the caller
        // gives it a starting value.
        if (mode) *mode = st.st_mode & 07777;
        return (int)st.st_uid == uid && (int)st.st_gid == gid;
    }
    bool connects(const std::string& path) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un at = {};
        at.sun_family = AF_UNIX;
        snprintf(at.sun_path, sizeof(at.sun_path), "%s", path.c_str());
        // Succeeds only while something listens: a socket file whose listener is gone refuses the
        // connection.
        bool ok = connect(s, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) == 0;
        close(s);
        return ok;
    }
    void writeFile(const std::string& path, const char* text) { std::ofstream(path) << text; }
    std::string readFile(const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    int uid = -1, gid = -1;
    std::string comm, stepPath, pidPath;
};

TEST_F(ChildSocketsTest, EitherSocketFailingFailsTheStep) {
    struct Row {
        const char* what;
        int mode;
        bool blockStep, blockPid;  // a regular file at the path first
        int result;
    } rows[] = {
        {"serial", Step::SERIAL, false, false, 0},
        {"serial, step path taken", Step::SERIAL, true, false, 1},
        {"supercomputer", Step::HALVEX, false, false, 0},
        {"supercomputer, step path taken", Step::HALVEX, true, false, 1},
        {"supercomputer, pid path taken", Step::HALVEX, false, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        unlink(stepPath.c_str());
        unlink(pidPath.c_str());
        if (row.blockStep) writeFile(stepPath, "kept");
        if (row.blockPid) writeFile(pidPath, "kept");
        // Left over from the row before, the same path would pass the check below even if this
        // call had not set it.
        testStarter().child_unix_path = "";
        Job* job = jobOf(row.mode);
        string msg;
        EXPECT_EQ(row.result, testStarter().childListenSocket(stepOf(job), msg));
        if (row.blockStep || row.blockPid) {
            const std::string& taken = row.blockStep ? stepPath : pidPath;
            EXPECT_NE(-1, msg.find(("Cannot establish unix domain listen socket for path, " + taken).c_str()))
                << msg.c_str();
            EXPECT_EQ("kept", readFile(taken)) << "neither followed nor removed";
        } else {
            EXPECT_TRUE(msg.empty()) << msg.c_str();
        }
        if (!row.blockStep) {
            EXPECT_TRUE(isSocketOfNobody(stepPath));
            EXPECT_TRUE(connects(stepPath));
            EXPECT_EQ(stepPath, testStarter().child_unix_path.c_str());
        }
        mode_t mode = 0;
        // A taken step path does not stop the second socket: childListenSocket keeps 1 as its
        // result and goes on, so the fourth row fails and still leaves a pid socket. A serial step
        // returns before that point.
        bool second = row.mode == Step::HALVEX && !row.blockPid;
        EXPECT_EQ(second, isSocketOfNobody(pidPath, &mode));
        if (second) {
            EXPECT_EQ(0777u, mode);
        }
        testStarter().listen_info.close();
        testStarter().listen_hx_info.close();
        delete job;
    }
}

TEST_F(ChildSocketsTest, AStaleSocketIsReplacedALinkIsNeitherFollowedNorRemoved) {
    // An earlier run's socket file.
    int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un at = {};
    at.sun_family = AF_UNIX;
    snprintf(at.sun_path, sizeof(at.sun_path), "%s", stepPath.c_str());
    ASSERT_EQ(0, bind(stale, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)));
    // Closing a bound socket leaves its file in place, so the path is now taken by a socket that
    // nobody listens on.
    close(stale);
    Job* job = jobOf(Step::SERIAL);
    string msg;
    EXPECT_EQ(0, testStarter().childListenSocket(stepOf(job), msg)) << msg.c_str();
    EXPECT_TRUE(isSocketOfNobody(stepPath));
    EXPECT_TRUE(connects(stepPath));
    // The close must also free the path, or the symlink below would fail with EEXIST.
    testStarter().listen_info.close();

    std::string target = comm + "/target";
    // The target does not exist, so anything made through the link would show up as a new file
    // there.
    ASSERT_EQ(0, symlink(target.c_str(), stepPath.c_str()));
    EXPECT_EQ(1, testStarter().childListenSocket(stepOf(job), msg));
    struct stat st;
    ASSERT_EQ(0, lstat(stepPath.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
    EXPECT_NE(0, access(target.c_str(), F_OK)) << "nothing made through it";
    delete job;
}

}  // namespace
