// The descriptor-passing socket of the real starter (with a job manager
// that records what reaches it), fed by the fake start daemon's "starter
// pass": each row one connection, served in turn by the one listener.
#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include "LogWatch.h"
#include "StarterTest.h"
#include "Waiting.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {

class PassedSocketsTest : public StarterTest {
public:
    void SetUp() override {
        // A peer that sends nothing is given up after a second.
        settings.push_back({"INBOUND_FIRST_HEADER_TIMEOUT", "1"});
        StarterTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fakes.playStarters(QV_PASS_PROBE);
    }
};

TEST_F(PassedSocketsTest, OnlyOneGoodDescriptorFromTheStartDaemonReachesTheJobManager) {
    ASSERT_TRUE(fakes.start(HOST)) << shown();
    ASSERT_TRUE(fakes.rescript(HOST, "starter run 0\n")) << shown();
    pid_t pid = waitForOffer();
    ASSERT_GT(pid, 0) << shown();
    struct stat st;
    std::string socket = comm + "/." + std::to_string(pid) + "_pos_sun";
    ASSERT_EQ(0, lstat(socket.c_str(), &st)) << socket;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Another user must reach the socket to be refused by it.
    ASSERT_EQ(0, chmod(comm.c_str(), 0711));

    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    std::string nobody_refused = "from uid " + std::to_string(nobody->pw_uid) + " refused.";
    struct Row {
        const char* pass;     // after "starter pass 0 "
        const char* journal;  // after "starter passed word=<w> "
        const char* line;     // the starter's log line it gives
    } rows[] = {
        {"241 data=0,0", "words=0000002a", "test job manager: runSSHD"},
        {"130", "words=00000082", "Received SpawnParallelTaskManagerCmd command."},
        {"76", "words=0000004c", "test job manager: runSlaveTask"},
        {"167", "words=000000a7", "test job manager: runSlaveTask"},
        {"77", "closed", "Invalid command (77) read from unix domain socket for path"},
        {"241 cut=2", "closed", "Unable to read command from unix domain socket for path"},
        {"241 data=a,0", "closed", "Check data is invalid."},
        {"241 data=0", "closed", "Check data is invalid."},
        {"241 fds=0", "closed", "Check data is invalid."},
        {"241 fds=2", "closed", "Check data is invalid."},
        {"241 as=nobody", "closed", nobody_refused.c_str()},
        {"241 cut=0", "closed", "Unable to read command from unix domain socket for path"},
        {"241 cut=4", "closed", "Unable to read command from unix domain socket for path"},
        {"241", "words=0000002a", "test job manager: runSSHD"},
    };
    LogWatch log(logOf(pid));
    size_t served = 0;
    for (const Row& row : rows) {
        int before = log.count(row.line);
        ASSERT_TRUE(fakes.rescript(HOST, std::string("starter pass 0 ") + row.pass + "\n")) << row.pass;
        ASSERT_TRUE(fakes.waitForLines(HOST, "starter passed word=", ++served, 20000)) << row.pass << shown(pid);
        std::string last;
        for (const std::string& line : fakes.journal(HOST))
            if (line.find("starter passed word=") != std::string::npos) last = line;
        EXPECT_NE(std::string::npos, last.find(row.journal)) << row.pass << ": " << last;
        EXPECT_TRUE(waitUntil([&] { return log.count(row.line) > before; }, 10000)) << row.pass << log.text();
    }
    // Refused messages hand nothing on: the job manager saw the five good
    // ones only.
    EXPECT_EQ(5, log.count("test job manager:")) << log.text();
    EXPECT_EQ(5, log.count("receiveOpenSocket: Received fd")) << log.text();
    EXPECT_EQ(9, log.count("Received PassOpenSocket command.")) << "76, 167 and 241 are named so";
}

}  // namespace
