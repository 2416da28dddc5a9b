// User lookups, a child run as another user, the user program start and
// the per-thread identity switch. The cases that need other users create two
// with useradd when run as root (as CI does) and are skipped otherwise.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "util/EffectiveIdentity.h"
#include "util/Process.h"
#include "util/ProcessCredentials.h"
#include "util/ProcessMgr.h"
#include "util/UserExec.h"
#include "util/UserLookup.h"

namespace {

// The outcome of one probe run. status is the raw wait status, to be read with WEXITSTATUS, and
// stays -2 when the open failed.
struct Ran {
    std::string out, err;
    int status = -2;
};

// Runs the probe through p and collects what it printed. argv holds the arguments after argument
// 0. err is read only after out has been read, so this suits probes that print little.
Ran runProbe(Process& p, std::vector<const char*> argv) {
    Ran r;
    FileDesc* fd[3] = {nullptr, nullptr, nullptr};
    Event exited;
    argv.insert(argv.begin(), probePath());  // qvsetpenv runs argument 0
    argv.push_back(nullptr);
    if (p.open(&exited, fd, probePath(), argv.data()) != 0) {
        ADD_FAILURE() << "open failed, errno " << errno;
        return r;
    }
    // The probes get no input, so the parent's end of their stdin is dropped before the outputs
    // are read.
    delete fd[0];
    r.out = readAll(fd[1]);
    r.err = readAll(fd[2]);
    delete fd[1];
    delete fd[2];
    // The exit code is taken from the event, so the event has to be posted before getCode is
    // called.
    EXPECT_TRUE(posted(exited));
    r.status = exited.getCode();
    return r;
}

// Sorted, comma-separated, as the probe prints groups.
std::string threadGroups() {
    int n = getgroups(0, nullptr);
    // At least one element, so that data() is a usable pointer even with no groups; the resize
    // below then cuts the vector to the real count, or to 0 on failure.
    std::vector<gid_t> g(n > 0 ? n : 1);
    n = getgroups(n, g.data());
    g.resize(n > 0 ? n : 0);
    // Sorting makes the text independent of the order getgroups returns: 27 and 4 give "4,27".
    std::sort(g.begin(), g.end());
    std::string text;
    for (gid_t x : g) text += (text.empty() ? "" : ",") + std::to_string(x);
    return text;
}

TestUsers users;

// Creates the test users once for the whole suite. TearDown checks after each test that no
// identity switch is left open and no child is still running, so a leak shows up in the test that
// caused it.
class IdentityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { users.create(); }
    static void TearDownTestSuite() { users.remove(); }
    void TearDown() override {
        EXPECT_EQ(0, EffectiveIdentity::depth());
        EXPECT_TRUE(pumpUntil([] { return Process::manager->running() == 0; }));
    }
    const TestUsers::User& a() { return users.users[0]; }
    const TestUsers::User& b() { return users.users[1]; }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body.
#define NEED_USERS() \
    if (!users.made) GTEST_SKIP() << "needs root to create test users"

// The lookups take the address of the buffer pointer because they may replace the buffer with a
// larger one. The pointer therefore has to come from malloc, and the final free releases whichever
// buffer is current.
TEST(UserLookupTest, LookupsGrowTheirBufferAndTellUnknownUsers) {
    struct passwd entry;
    char* buffer = static_cast<char*>(malloc(1));
    ASSERT_EQ(0, getpwnam_qv("root", &entry, &buffer, 1));  // too small at first
    EXPECT_EQ(0u, entry.pw_uid);
    EXPECT_STREQ("root", entry.pw_name);
    ASSERT_EQ(0, getpwuid_qv(0, &entry, &buffer, 1));
    EXPECT_STREQ("root", entry.pw_name);
    EXPECT_EQ(-1, getpwnam_qv("qv_no_such_user", &entry, &buffer, 1));
    free(buffer);

    // 7 is neither root's id nor the -1 of a failed lookup, so a result that was never written
    // would be noticed.
    int uid = 7, gid = 7;
    EXPECT_EQ(0, qv_getUserID("root", uid, gid));
    EXPECT_EQ(0, uid);
    EXPECT_EQ(0, gid);
    // An unknown, an empty and a null name all fail alike, and both ids are overwritten with -1
    // and not left at 7.
    for (const char* unknown : {"qv_no_such_user", "", static_cast<const char*>(nullptr)}) {
        uid = gid = 7;
        EXPECT_EQ(-1, qv_getUserID(unknown, uid, gid));
        EXPECT_EQ(-1, uid);
        EXPECT_EQ(-1, gid);
    }
}

// A child that takes a user's credentials in initialize, as the daemons'
// child classes do.
class AsUser : public Process {
public:
    AsUser(const char* name, int uid, int gid) : name(name), uid(uid), gid(gid) {}
    void initialize() override {
        // This runs in the child before exec, so a failure can only be told through stderr and the
        // exit status. _exit leaves without running the exit handlers inherited from the parent.
        if (qv_linux_setpcred(uid, gid) != 0) {
            childMessage("Error: cannot set user to %s. errno = %d\n", name, errno);
            _exit(255);
        }
    }
    // Borrowed: the text has to outlive the start of the child, which may print it.
    const char* name;
    int uid, gid;
};

// The failed lookup leaves uid and gid at -1, qv_linux_setpcred refuses them with EINVAL (22 on
// Linux), and initialize prints that number and exits with 255.
TEST_F(IdentityTest, UnknownUserFailsInTheChildBeforeExec) {
    int uid = 0, gid = 0;
    ASSERT_EQ(-1, qv_getUserID("qv_no_such_user", uid, gid));
    AsUser p("qv_no_such_user", uid, gid);
    Ran r = runProbe(p, {"ids"});
    EXPECT_EQ("", r.out);  // the program never ran
    EXPECT_EQ("Error: cannot set user to qv_no_such_user. errno = 22\n", r.err);
    EXPECT_EQ(255, WEXITSTATUS(r.status));
    // The same refusal seen directly in the parent, here with only the uid invalid.
    EXPECT_EQ(-1, qv_linux_setpcred(-1, 0));
    EXPECT_EQ(EINVAL, errno);
}

TEST_F(IdentityTest, ChildRunsWithTheUsersIdsAndGroups) {
    NEED_USERS();
    int uid = -1, gid = -1;
    ASSERT_EQ(0, qv_getUserID(a().name.c_str(), uid, gid));
    EXPECT_EQ(static_cast<int>(a().uid), uid);
    AsUser p(a().name.c_str(), uid, gid);
    Ran r = runProbe(p, {"ids"});
    std::string u = std::to_string(uid), g = std::to_string(gid);
    // The three numbers are the real, effective and saved id. All of them must be the user's, or
    // the child could switch back to root.
    EXPECT_EQ("uid=" + u + "," + u + "," + u + " gid=" + g + "," + g + "," + g +
                  " groups=" + TestUsers::groupList(a()) + "\n",
              r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
}

// Replaces the exec step, so the child takes the user's identity and environment in the same call
// that starts the program. user and env are borrowed and must last until then.
class UserProgram : public Process {
public:
    UserProgram(const char* user, const char* const* env) : user(user), env(env) {}
    int execIt() override {
        return qvsetpenv(user, ProcessArgs::SPAWNV | ProcessArgs::SPAWNPENV, env, args->_arg_array);
    }
    const char* user;
    const char* const* env;
};

TEST_F(IdentityTest, UserProgramTakesTheUsersIdentityAndEnvironment) {
    NEED_USERS();
    // The ids are not used afterwards; the lookup is made for its effect on the later child.
    int uid, gid;
    // User a is looked up in the parent first; user b only in the child,
    // which is safe here because this test program has one thread.
    ASSERT_EQ(0, qv_getUserID(a().name.c_str(), uid, gid));
    for (const TestUsers::User* u : {&a(), &b()}) {
        SCOPED_TRACE(u->name);
        // HOME with a value is kept as given, while the empty SHELL= still ends up as /bin/false.
        // USER and LOGNAME are not listed and come from the user's name.
        const char* env[] = {"USRENVIRON:", "QV_X=1", "SHELL=", "HOME=/elsewhere", nullptr};
        UserProgram env_run(u->name.c_str(), env);
        Ran r = runProbe(env_run, {"env", "HOME", "USER", "LOGNAME", "SHELL", "QV_X"});
        EXPECT_EQ("HOME=/elsewhere\nUSER=" + u->name + "\nLOGNAME=" + u->name + "\nSHELL=/bin/false\nQV_X=1\n",
                  r.out);
        UserProgram ids_run(u->name.c_str(), env);
        r = runProbe(ids_run, {"ids"});
        std::string id = std::to_string(u->uid), g = std::to_string(u->gid);
        EXPECT_EQ("uid=" + id + "," + id + "," + id + " gid=" + g + "," + g + "," + g +
                      " groups=" + TestUsers::groupList(*u) + "\n",
                  r.out);
    }
}

// With no such user the identity step fails inside execIt, so the probe prints nothing, the
// message carries errno 2 (ENOENT) and the child exits with 127.
TEST_F(IdentityTest, UserProgramForAnUnknownUserFailsBeforeExec) {
    const char* env[] = {"USRENVIRON:", nullptr};
    UserProgram p("qv_no_such_user", env);
    Ran r = runProbe(p, {"ids"});
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("errno=2 [No such file or directory]")) << r.err;
    EXPECT_EQ(127, WEXITSTATUS(r.status));
}

// The calling thread's identity, as "uid gid groups".
std::string threadIdentity() {
    return std::to_string(geteuid()) + " " + std::to_string(getegid()) + " " + threadGroups();
}
std::string identityOf(const TestUsers::User& u) {
    return std::to_string(u.uid) + " " + std::to_string(u.gid) + " " + TestUsers::groupList(u);
}

// Two counters keep the threads in step. Neither looks until switched is 2, and neither goes back
// until checked is 3: one count from each thread and one from the main thread. The main thread
// thus reads its own identity while both others are still switched.
TEST_F(IdentityTest, TwoThreadsSwitchingAtOnceEachSeeOnlyTheirOwn) {
    NEED_USERS();
    char dir[] = "/tmp/qv_identityXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // World-writable, so that both users can create a file; the sticky bit lets each of them
    // remove their own.
    ASSERT_EQ(0, chmod(dir, 01777));
    const std::string root_identity = threadIdentity();
    std::atomic<int> switched{0}, checked{0};
    std::string seen[2], after[2];
    // Preset to root's id, which no test user has, so a file that could not be created fails the
    // comparison below.
    uid_t file_owner[2] = {0, 0};
    gid_t file_group[2] = {0, 0};
    bool main_kept = true;
    auto body = [&](int i) {
        const TestUsers::User& u = users.users[i];
        // Records the failure without returning: a thread that left here would never raise the
        // counters the others wait for.
        if (EffectiveIdentity::setEuid(static_cast<int>(u.uid)) != 0) ADD_FAILURE() << "setEuid " << errno;
        switched.fetch_add(1);
        // Both switched before either looks or goes back.
        pumpUntil([&] { return switched.load() == 2; });
        seen[i] = threadIdentity();
        std::string path = std::string(dir) + "/file" + std::to_string(i);
        // The owner of a new file shows which identity the kernel applies to file access, beyond
        // what geteuid reports.
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        struct stat st = {};
        if (fd >= 0 && fstat(fd, &st) == 0) {
            file_owner[i] = st.st_uid;
            file_group[i] = st.st_gid;
        }
        if (fd >= 0) close(fd);
        // Removed while still switched, as the file's owner.
        unlink(path.c_str());
        checked.fetch_add(1);
        pumpUntil([&] { return checked.load() == 3; });
        EXPECT_EQ(0, EffectiveIdentity::unsetEuid());
        after[i] = threadIdentity();
    };
    std::thread t0(body, 0), t1(body, 1);
    pumpUntil([&] { return checked.load() == 2; });
    main_kept = threadIdentity() == root_identity;
    // The third count, which lets both threads go back to root.
    checked.fetch_add(1);
    t0.join();
    t1.join();
    rmdir(dir);
    // Compared only after both joins, so the arrays are no longer being written.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(identityOf(users.users[i]), seen[i]);
        EXPECT_EQ(users.users[i].uid, file_owner[i]);
        EXPECT_EQ(users.users[i].gid, file_group[i]);
        EXPECT_EQ(root_identity, after[i]);
    }
    EXPECT_TRUE(main_kept) << "the main thread's identity changed";
}

// The switches behave as a stack: a, root, b gives depth 3, and each unsetEuid restores what was
// in force before its matching setEuid, so the way back is root, a, and then the starting
// identity.
TEST_F(IdentityTest, SwitchesNestAndUnwindInOrder) {
    NEED_USERS();
    const std::string root_identity = threadIdentity();
    ASSERT_EQ(0, EffectiveIdentity::setEuid(static_cast<int>(a().uid)));
    EXPECT_EQ(identityOf(a()), threadIdentity());
    ASSERT_EQ(0, EffectiveIdentity::setEuid(0));  // back up to root from a user
    EXPECT_EQ(0u, geteuid());
    ASSERT_EQ(0, EffectiveIdentity::setEuid(static_cast<int>(b().uid)));
    EXPECT_EQ(identityOf(b()), threadIdentity());
    EXPECT_EQ(3, EffectiveIdentity::depth());
    EXPECT_EQ(0, EffectiveIdentity::unsetEuid());
    EXPECT_EQ(0u, geteuid());
    EXPECT_EQ(0, EffectiveIdentity::unsetEuid());
    EXPECT_EQ(identityOf(a()), threadIdentity());
    EXPECT_EQ(0, EffectiveIdentity::unsetEuid());
    EXPECT_EQ(root_identity, threadIdentity());
}

// Goes back to root before exec, as the daemons' child classes do first.
class BackToRoot : public Process {
public:
    void initialize() override {
        // Raises only the user id; the group id and the supplementary groups stay those of the
        // switched thread.
        if (seteuid(0) != 0) {
            childMessage("Error: cannot set uid to %d. errno = %d\n", 0, errno);
            _exit(255);
        }
    }
};

// Starts two children from a thread switched to user a. For a uid of 1001 the plain child reports
// uid=0,1001,1001 and the raised one uid=0,0,0, while both report a's group ids and groups.
TEST_F(IdentityTest, ChildOfASwitchedThreadStartsWithItsIdentity) {
    NEED_USERS();
    ASSERT_EQ(0, EffectiveIdentity::setEuid(static_cast<int>(a().uid)));
    Process plain;
    Ran as_user = runProbe(plain, {"ids"});
    BackToRoot raised;
    Ran as_root = runProbe(raised, {"ids"});
    // Switched back before the comparisons, which need no special identity.
    EXPECT_EQ(0, EffectiveIdentity::unsetEuid());
    // exec makes the saved ids the effective ones.
    std::string u = std::to_string(a().uid), g = std::to_string(a().gid);
    std::string groups = " groups=" + TestUsers::groupList(a()) + "\n";
    EXPECT_EQ("uid=0," + u + "," + u + " gid=0," + g + "," + g + groups, as_user.out);
    // Until exec its saved id is root, so the child can go back up.
    EXPECT_EQ("uid=0,0,0 gid=0," + g + "," + g + groups, as_root.out);
    EXPECT_EQ("", as_root.err);
}

// A setEuid that fails, or that names the current user, still adds one level, so callers can pair
// each call with unsetEuid without looking at the result. This needs no other users and runs
// without root too.
TEST_F(IdentityTest, FailedOrEmptySwitchChangesNothingAndStillPairs) {
    const std::string before = threadIdentity();
    struct Case {
        int uid;
        int rc, err;
    } cases[] = {
        {-1, -1, EINVAL},
        {1999999999, -1, ENOENT},  // no account
        {static_cast<int>(geteuid()), 0, 0},
    };
    for (const Case& c : cases) {
        // Cleared so that an errno left by an earlier call cannot pass for the expected one.
        errno = 0;
        EXPECT_EQ(c.rc, EffectiveIdentity::setEuid(c.uid)) << c.uid;
        if (c.rc != 0) {
            EXPECT_EQ(c.err, errno) << c.uid;
        }
        EXPECT_EQ(before, threadIdentity()) << c.uid;
        EXPECT_EQ(1, EffectiveIdentity::depth());
        EXPECT_EQ(0, EffectiveIdentity::unsetEuid());
        EXPECT_EQ(before, threadIdentity()) << c.uid;
    }
    // With no level left, one more unsetEuid is an error and not a silent success.
    EXPECT_EQ(-1, EffectiveIdentity::unsetEuid());
    EXPECT_EQ(EINVAL, errno);
}

TEST_F(IdentityTest, AccessCheckFollowsTheThreadsIdentity) {
    char dir[] = "/tmp/qv_accessXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // mkdtemp makes the directory private to its owner. Opening it for search means that the
    // refusal user a gets below comes from the file's own 0600 mode.
    ASSERT_EQ(0, chmod(dir, 0755));
    std::string file = std::string(dir) + "/private";
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(0, qv_accessx(file.c_str(), 4, 0));
    EXPECT_EQ(0, qv_accessx(file.c_str(), 0, QV_ACCESS_ALL_MODES));
    // A mode of 0 still reports a missing file, with ENOENT.
    EXPECT_EQ(-1, qv_accessx((file + "-missing").c_str(), 0, QV_ACCESS_ALL_MODES));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, qv_accessx(file.c_str(), 4, 7));
    EXPECT_EQ(EINVAL, errno);
    // A condition and not a skip, so that the checks above also count where no users can be
    // created.
    if (users.made) {
        ASSERT_EQ(0, EffectiveIdentity::setEuid(static_cast<int>(a().uid)));
        EXPECT_EQ(-1, qv_accessx(file.c_str(), 4, 0));
        EXPECT_EQ(EACCES, errno);
        // User a may not use the file with mode 4, yet mode 0 succeeds, since it asks for no
        // permission on the file.
        EXPECT_EQ(0, qv_accessx(file.c_str(), 0, QV_ACCESS_ALL_MODES));
        EXPECT_EQ(0, EffectiveIdentity::unsetEuid());
        EXPECT_EQ(0, qv_accessx(file.c_str(), 4, 0));
    }
    unlink(file.c_str());
    rmdir(dir);
}

// Writing back the limits just read changes nothing and needs no privilege. A null limit and an
// unknown resource number are both refused.
TEST(ResourceLimitTest, SetsWhatItReads) {
    struct rlimit64 core;
    ASSERT_EQ(0, qv_linux_getrlimit64(RLIMIT_CORE, &core));
    EXPECT_EQ(0, qv_linux_setrlimit64(RLIMIT_CORE, &core));
    EXPECT_EQ(-1, qv_linux_setrlimit64(RLIMIT_CORE, nullptr));
    EXPECT_EQ(-1, qv_linux_setrlimit64(-5, &core));
}

}  // namespace
