// Quivr_master's checks on the terminal as the real program makes them: held
// ports, -q and -n, START_DAEMONS, a missing resource manager name, the
// release of main's waiting parent (and of nothing else), and the -V and -E
// listings, which run each program from an argument vector.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MasterRunTest.h"

namespace qvharness {
namespace {

// A listening socket of the test on `address`:`port` while it lives.
class HeldPort {
public:
    HeldPort(const std::string& address, int port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in in = {};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &in.sin_addr);
        ok = fd >= 0 && bind(fd, (sockaddr*)&in, sizeof(in)) == 0 && listen(fd, 4) == 0;
    }
    ~HeldPort() {
        if (fd >= 0) close(fd);
    }
    bool ok = false;

private:
    int fd = -1;
};

// The test process adopts the orphans of its children while it lives, as a
// container's first process or a user's service manager does.
class Subreaper {
public:
    Subreaper() { ok = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    bool ok;
};

class MasterChecksRunTest : public MasterRunTest {
protected:
    // The masters the test process adopted (its children that run the
    // master's program, by the name the kernel keeps even for one that has
    // ended, but were not started by `programs`).
    std::vector<pid_t> adoptedMasters() {
        std::vector<pid_t> found;
        std::string program = QV_MASTER;
        std::string comm = program.substr(program.rfind('/') + 1).substr(0, 15);
        DIR* proc = opendir("/proc");
        if (!proc) return found;
        while (struct dirent* entry = readdir(proc)) {
            pid_t pid = atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string text;
            std::getline(stat, text);
            size_t open_paren = text.find('('), close_paren = text.rfind(')');
            if (open_paren == std::string::npos || close_paren == std::string::npos) continue;
            char state = 0;
            int parent = 0;
            if (sscanf(text.c_str() + close_paren + 1, " %c %d", &state, &parent) != 2) continue;
            if (parent == getpid() && text.substr(open_paren + 1, close_paren - open_paren - 1) == comm &&
                !programs.running(pid))
                found.push_back(pid);
        }
        closedir(proc);
        return found;
    }
    // Waits for the one adopted master; 0 when none came within 20 s.
    pid_t adoptedMaster() {
        pid_t master = 0;
        waitUntil([&] {
            std::vector<pid_t> all = adoptedMasters();
            if (all.size() == 1) master = all[0];
            return master != 0;
        }, 20000);
        return master;
    }
    // Ends an adopted master with SIGTERM (unless it ended) and collects
    // its exit code, -1 when it did not end within 20 s.
    int endAdopted(pid_t pid, bool terminate) {
        if (terminate) kill(pid, SIGTERM);
        int status = 0;
        bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    // Starts the master without -f, the test process adopting orphans:
    // the waiting parent must end by SIGKILL; the adopted master, 0 when
    // none came.
    pid_t startAdopted() {
        adopting.reset(new Subreaper());
        EXPECT_TRUE(adopting->ok);
        pid_t parent = start({});
        EXPECT_EQ(ChildPrograms::SIGNALLED + SIGKILL, programs.wait(parent, 20000)) << allText();
        pid_t master = adoptedMaster();
        EXPECT_NE(0, master) << allText();
        return master;
    }
    void TearDown() override {
        MasterRunTest::TearDown();
        adopting.reset();
    }
    std::string outputText() { return readWhole(output()); }
    std::string errorText() { return readWhole(errors()); }
    bool anyDaemonStarted() { return !journalOf("SCHEDD").empty() || !journalOf("STARTD").empty(); }

    std::unique_ptr<Subreaper> adopting;
};

TEST_F(MasterChecksRunTest, HeldPortsEndTheStartBeforeAnythingRuns) {
    HeldPort schedd(address(), 9605), startd(address(), 9611);
    ASSERT_TRUE(schedd.ok && startd.ok);
    pid_t master = start({"-f"});
    EXPECT_EQ(1, programs.wait(master, 20000)) << allText();
    std::string text = errorText();
    const char* headers[] = {"Quiverstack daemons are already running on this machine or the ports they require are "
                             "already in use.\n",
                             "The following daemons must be killed, or the corresponding ports made available, "
                             "before startup can continue:\n"};
    size_t at = 0;
    for (const char* expected : {headers[0], headers[1], "\tQuivr_startd, port 9611\n", "\tQuivr_schedd, port 9605\n",
                                 "Quiverstack not started.\n"}) {
        size_t found = text.find(expected, at);
        ASSERT_NE(std::string::npos, found) << expected << " after " << at << " in\n" << text;
        at = found;
    }
    for (const char* header : headers) EXPECT_EQ(text.find(header), text.rfind(header)) << text;
    EXPECT_FALSE(anyDaemonStarted());
}

struct BannerCase {
    const char* name;
    std::vector<std::string> args;
    bool hold_port;  // a port of hostA is held meanwhile
    bool banner;
};

class MasterBannerTest : public MasterChecksRunTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(MasterBannerTest, ShowsTheBannerUnlessQuietAndChecksUnlessMinusN) {
    const BannerCase& c = GetParam();
    std::unique_ptr<HeldPort> held;
    if (c.hold_port) {
        held.reset(new HeldPort(address(), 9606));
        ASSERT_TRUE(held->ok);
    }
    pid_t master = start(c.args);
    ASSERT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    std::string out = outputText();
    EXPECT_EQ(c.banner, out.find("qv_master_tested: Quiverstack version") != std::string::npos) << out;
    EXPECT_EQ(c.banner, out.find("ResourceManager = hostB\n") != std::string::npos) << out;
    EXPECT_EQ(std::string::npos, errorText().find("Quiverstack not started")) << errorText();
    ASSERT_TRUE(programs.signal(master, SIGTERM));
    EXPECT_EQ(0, programs.wait(master, 20000)) << allText();
}

INSTANTIATE_TEST_SUITE_P(Cases, MasterBannerTest,
                         ::testing::Values(BannerCase{"Plain", {"-f"}, false, true},
                                           BannerCase{"Quiet", {"-f", "-q"}, false, false},
                                           BannerCase{"NoChecks", {"-f", "-n"}, true, false}),
                         [](const ::testing::TestParamInfo<BannerCase>& info) { return std::string(info.param.name); });

TEST_F(MasterChecksRunTest, WithoutAResourceManagerNameTheMasterEnds) {
    config.set("RESOURCE_MGR_LIST", "");
    pid_t master = start({"-f"});
    EXPECT_EQ(1, programs.wait(master, 20000)) << allText();
    EXPECT_NE(std::string::npos, allText().find("Cannot get name of Primary Resource Manager. Cannot continue."))
        << allText();
}

// Without -f the parent of main waits; the master kills it once the checks
// pass and runs on.
TEST_F(MasterChecksRunTest, ReleasesItsWaitingParentOnceTheChecksPass) {
    pid_t master = startAdopted();
    ASSERT_NE(0, master);
    EXPECT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    EXPECT_EQ(0, endAdopted(master, true)) << allText();
}

// START_DAEMONS off: the master detaches (its parent is released) and then
// ends with 1, starting nothing.
TEST_F(MasterChecksRunTest, StartDaemonsOffDetachesThenEnds) {
    config.set("START_DAEMONS", "false");
    pid_t master = startAdopted();
    ASSERT_NE(0, master);
    EXPECT_EQ(1, endAdopted(master, false)) << allText();
    EXPECT_NE(std::string::npos, allText().find("START_DAEMONS flag was set to False.  Exiting.")) << allText();
    EXPECT_FALSE(anyDaemonStarted());
}

// Once the waiting parent is gone, the master's parent is whoever adopted it
// (here the test process): it is not killed.
TEST_F(MasterChecksRunTest, AnAdoptingParentIsNeverKilled) {
    // The rc script runs before the checks: it kills the waiting parent and
    // waits until the master is adopted.
    std::ofstream(rcScript()) << "master=$PPID\n"
                                 "parent=$(sed 's/.*) //' /proc/$master/stat | cut -d' ' -f2)\n"
                                 "kill -KILL $parent\n"
                                 "i=0\n"
                                 "while [ \"$(sed 's/.*) //' /proc/$master/stat | cut -d' ' -f2)\" = $parent ] &&"
                                 " [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done\n";
    ASSERT_EQ(0, chmod(rcScript().c_str(), 0700));
    pid_t master = startAdopted();
    ASSERT_NE(0, master);
    EXPECT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    // Alive to see the master serve and end.
    EXPECT_EQ(0, endAdopted(master, true)) << allText();
}

// The listings run each program with "-v" from an argument vector: a path
// with a blank and a ";" is one file, an empty program setting is skipped.
TEST_F(MasterChecksRunTest, MinusVListsEachProgramWithoutAShell) {
    std::string bin = tree.path("bin");
    std::string odd = tree.path("odd dir;x");
    ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
    ASSERT_EQ(0, mkdir(odd.c_str(), 0755));
    const char* probe = "#!/bin/sh\nprintf 'ran %s with' \"$0\"; printf ' [%s]' \"$@\"; printf '\\n'\n";
    std::string schedd = odd + "/schedd probe";
    for (const std::string& path : {schedd, bin + "/qvacctmrg", bin + "/qvuserproxy"}) {
        ASSERT_TRUE(writeWhole(path, probe));
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
    }
    config.set("BIN", bin);
    config.set("SCHEDD", schedd);
    config.set("STARTD", "");
    config.set("STARTER", "");
    pid_t master = start({"-f", "-V"});
    EXPECT_EQ(0, programs.wait(master, 60000)) << allText();
    std::string out = outputText();
    size_t at = 0;
    for (const std::string& expected :
         std::vector<std::string>{"***********************************************\n", "hostA\n",
          "qv_master_tested: Quiverstack version", "ran " + schedd + " with [-v]\n",
          "ran " + bin + "/qvacctmrg with [-v]\n", "ran " + bin + "/qvuserproxy with [-v]\n"}) {
        size_t found = out.find(expected, at);
        ASSERT_NE(std::string::npos, found) << expected << " in\n" << out;
        at = found;
    }
    // A missing program: the exec failure line, and the listing went on.
    EXPECT_NE(std::string::npos, errorText().find(bin + "/Quivr_region_mgr")) << errorText();
    EXPECT_EQ(std::string::npos, out.find("Quivr_startd")) << out;
    EXPECT_FALSE(anyDaemonStarted());
}

struct ListingCase {
    const char* name;
    const char* option;
    const char* message;
};

class MasterListingRefusedTest : public MasterChecksRunTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(MasterListingRefusedTest, EndsWithItsMessageAndOne) {
    const ListingCase& c = GetParam();
    config.set("BIN", "");
    pid_t master = start({"-f", c.option});
    EXPECT_EQ(1, programs.wait(master, 60000)) << allText();
    EXPECT_NE(std::string::npos, errorText().find(c.message)) << allText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterListingRefusedTest,
    ::testing::Values(ListingCase{"VersionsWithoutBin", "-V",
                                  "BIN not specified in config file; version option cannot complete.\n"},
                      ListingCase{"ResourceManagerCommandsMissing", "-E",
                                  "/opt/zephroqv/Quivr/resmgr/full/bin does not exist; version option cannot "
                                  "complete.\n"}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
