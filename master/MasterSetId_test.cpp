// A set-user-id copy of Quivr_master started by users other than root, in
// the test's mount namespace: the copy on a file system of the test that
// honours set-user-id, and the installation's master file "/etc/Quivr.cfg"
// given by an overlay of /etc that holds the test's master file.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MasterRunTest.h"
#include "WholeFile.h"

namespace qvharness {
namespace {

// Checks who may start a set-user-id program and what it keeps of its caller's surroundings. SetUp
// builds the scene in a fixed order: configuration, a tmpfs, the program copy on it, then the
// overlay whose upper layer lies on that same tmpfs. Tests call startAs, which drops to the named
// user before the copy runs, and judge the outcome by exit status, error text and, for a running
// master, its /proc entries. TearDown undoes the mounts in reverse through the shared list of
// mounted paths.
bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    // An empty source also gives false: inserting a buffer that yields no characters sets failbit
    // on out.
    return in.good() && out.good();
}

class MasterSetIdTest : public MasterRunTest {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "a set-user-id program loses the address layout ThreadSanitizer needs";
#endif
        MasterRunTest::SetUp();
        // A skip or a fatal assertion in the base SetUp returns from that function alone, so it
        // has to be asked about here before anything is mounted.
        if (IsSkipped() || HasFatalFailure()) return;
        // The users below must reach the program through the tree.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        // The tests rely on this list: "daemon" is on it and "nobody" is not.
        config.set("QUIVR_ADMIN", "root daemon");
        // The master file is read from /etc: its files by absolute paths.
        config.setMaster("QuivrConfig", config.configFile());
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;

        std::string fs = tree.path("fs");
        ASSERT_EQ(0, mkdir(fs.c_str(), 0755));
        // Mount flags of 0 leave out MS_NOSUID, so the kernel honours the set-user-id bit here.
        ASSERT_EQ(0, mount("tmpfs", fs.c_str(), "tmpfs", 0, "mode=0755")) << strerror(errno);
        // Recorded right after the mount, so TearDown undoes it even when a later assertion ends
        // SetUp.
        mounted.push_back(fs);
        for (const char* sub : {"/bin", "/upper", "/work"}) ASSERT_EQ(0, mkdir((fs + sub).c_str(), 0755));
        program = fs + "/bin/qv_master_setid";
        ASSERT_TRUE(copyFile(QV_MASTER, program));
        ASSERT_EQ(0, chown(program.c_str(), 0, 0));
        // Must follow the chown, since Linux clears the set-user-id bit when an executable changes
        // owner.
        ASSERT_EQ(0, chmod(program.c_str(), 04755));
        // The overlay shows this copy as it is now; the rest of /etc, such as the user database
        // startAs reads, still shows through from the lower layer.
        ASSERT_TRUE(copyFile(config.masterFile("hostA"), fs + "/upper/Quivr.cfg"));
        std::string options = "lowerdir=/etc,upperdir=" + fs + "/upper,workdir=" + fs + "/work";
        ASSERT_EQ(0, mount("overlay", "/etc", "overlay", 0, options.c_str())) << strerror(errno);
        mounted.push_back("/etc");
    }

    void TearDown() override {
        programs.stopAll();
        // Newest first: the overlay on /etc goes before the tmpfs holding its upper and work
        // directories. MNT_DETACH takes a mount out of the tree even while it is busy.
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        MasterRunTest::TearDown();
    }

    // The copy as `user`, with the caller's own environment entries.
    pid_t startAs(const std::string& user, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment) {
        struct passwd* entry = getpwnam(user.c_str());
        EXPECT_NE(nullptr, entry) << user;
        // ASSERT macros cannot be used in a function that returns a value, hence the explicit
        // return.
        if (entry == nullptr) return -1;
        // setpriv replaces itself with the program, so the pid returned is the master's own. The
        // real user id stays the user's while the set-user-id bit makes the effective one root.
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(entry->pw_uid),
                                         "--regid=" + std::to_string(entry->pw_gid), "--clear-groups",
                                         program};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = programs.start(argv, ProgramOptions{output(), errors(), environment});
        EXPECT_GT(pid, 0);
        return pid;
    }

    std::string program;
    std::vector<std::string> mounted;
};

TEST_F(MasterSetIdTest, AUserNotOnTheConfigurationIsRefused) {
    pid_t pid = startAs("nobody", {"-f"}, {});
    EXPECT_EQ(1, programs.wait(pid, 20000)) << allText();
    EXPECT_NE(std::string::npos,
              readWhole(errors()).find("The Quivr_master binary must be owned by root and have its "
                                      "set-user-id bit set."))
        << allText();
    EXPECT_FALSE(portListening(address(), MASTER_STREAM_PORT));
}

TEST_F(MasterSetIdTest, MinusCIsRefused) {
    // An administrator is used so that the refusal is due to -C and not to the user.
    pid_t pid = startAs("daemon", {"-f", "-C", tree.root()}, {});
    EXPECT_EQ(1, programs.wait(pid, 20000)) << allText();
    EXPECT_NE(std::string::npos, readWhole(errors()).find("-C is not accepted")) << allText();
}

TEST_F(MasterSetIdTest, AnAdministratorStartsItWithTheInstallationsFilesAndAFixedEnvironment) {
    std::string recorded = tree.path("rc.environment");
    ASSERT_TRUE(writeWhole(rcScript(), "env > " + recorded + "\n"));
    ASSERT_EQ(0, chmod(rcScript().c_str(), 0755));
    std::string other = tree.path("other.cfg");
    ASSERT_TRUE(writeWhole(other, "QuivrConfig = /nonexistent\n"));
    // A descriptor the caller leaves open for the program.
    int left_open = open(tree.path("left-open").c_str(), O_CREAT | O_RDWR, 0600);
    // Opened without O_CLOEXEC so that it survives exec, and above the three standard descriptors.
    ASSERT_GE(left_open, 3);

    pid_t pid = startAs("daemon", {"-f"},
                        {"QUIVR_CONFIG=" + other, "PATH=" + tree.root() + ":/usr/bin",
                         "MALLOCTYPE=caller", "QV_CALLER_MARK=1"});
    close(left_open);
    ASSERT_TRUE(waitForPort(address(), MASTER_STREAM_PORT, 20000)) << allText();
    EXPECT_NE(std::string::npos, allText().find("The configuration of /etc/Quivr.cfg is read."))
        << allText();
    std::string environment = readWhole(recorded);
    EXPECT_NE(std::string::npos, environment.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"))
        << environment;
    // The tree's root stands for the caller's PATH, whose first entry it was.
    for (const char* gone : {"QUIVR_CONFIG", "MALLOCTYPE", "QV_CALLER_MARK", tree.root().c_str()})
        EXPECT_EQ(std::string::npos, environment.find(gone)) << environment;
    // Its number may be taken again by a descriptor of the master's own.
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    ASSERT_NE(nullptr, dir);
    while (struct dirent* entry = readdir(dir)) {
        char target[4096] = {0};
        std::string link = fds + "/" + entry->d_name;
        // "." and ".." are not links, so readlink fails on them and they are passed over. It adds
        // no terminator; the zeroed buffer and the size less one supply it.
        if (readlink(link.c_str(), target, sizeof(target) - 1) > 0) {
            EXPECT_NE(tree.path("left-open"), std::string(target)) << link;
        }
    }
    closedir(dir);
    // Root in all three ids.
    std::string status = readWhole("/proc/" + std::to_string(pid) + "/status");
    // The fields are the real, effective, saved and file system ids. The set-user-id bit alone
    // would leave daemon's id in the first.
    EXPECT_NE(std::string::npos, status.find("Uid:\t0\t0\t0\t0")) << status;

    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

}  // namespace
}  // namespace qvharness
