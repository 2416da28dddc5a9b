// qvuserproxy run for real: started as root by the test playing the
// job-queue daemon (FakeUserProxyClient), it takes the identity of the
// unprivileged account "nobody" and works on files of a private tree, where
// "owner" belongs to nobody and "root" to root.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ConfigSegments.h"
#include "FakeUserProxyClient.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "WholeFile.h"
#include "job/Job.h"
#include "sdo/Element.h"
#include "support/PrivateIpc.h"

using qvharness::FakeUserProxyClient;

namespace {

// "/a/b/qvuserproxy" gives "/a/b". A path without a slash comes back whole, because npos as a
// length means the rest of the string.
std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The unnamed stream is closed at the end of its statement, so the text is on file before the next
// call. The mode is set by chmod because the umask would cut the one given at creation.
void writeText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// lstat looks at the name itself, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names in `dir` that begin with `prefix` (temporary files left behind).
std::vector<std::string> namesWithPrefix(const std::string& dir, const std::string& prefix) {
    // A folder that cannot be opened gives an empty list, the same answer as one without matches.
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

// Each test gets its own tree, its own published configuration and the ids of nobody. The tests
// then talk to the proxy record by record through FakeUserProxyClient, and the order of their
// reads is the protocol: a flag, contents or acknowledgement read out of turn would fail or wait
// for something the proxy does not send.
class UserProxyTest : public ::testing::Test {
public:
    UserProxyTest()
        : block(qvharness::LoopbackBlock::currentTestName()), tree(qvharness::LoopbackBlock::currentTestName()),
          config(block, tree.root(), 1), segments(block, config) {}

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
        struct passwd* account = getpwnam("nobody");
        ASSERT_NE(account, nullptr) << "no account nobody";
        // The entry getpwnam returns may be overwritten by a later lookup, so the ids are copied
        // at once.
        uid = (int)account->pw_uid;
        gid = (int)account->pw_gid;
        // nobody reaches the configuration and its own folder only.
        chmod(tree.root().c_str(), 0755);
        owner = tree.path("owner");
        rootDir = tree.path("root");
        ASSERT_EQ(mkdir(owner.c_str(), 0755), 0);
        ASSERT_EQ(chown(owner.c_str(), (uid_t)uid, (gid_t)gid), 0);
        ASSERT_EQ(mkdir(rootDir.c_str(), 0755), 0);
        // The proxy executes its second process from the BIN folder, so this must name the folder
        // of the program under test. It has to be set before publish; a test that changes the
        // configuration later publishes again.
        config.set("BIN", directoryOf(QV_USERPROXY));
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
    }

    // A file of nobody's.
    std::string ownerFile(const std::string& name, const std::string& text, mode_t mode = 0644) {
        std::string path = owner + "/" + name;
        writeText(path, text, mode);
        EXPECT_EQ(chown(path.c_str(), (uid_t)uid, (gid_t)gid), 0);
        return path;
    }

    // Starts the proxy as the daemon does (-i, root) and hands it nobody's
    // credential; true once the second process said it is ready.
    bool startAsOwner(FakeUserProxyClient& client, const std::string& work,
                      const std::vector<std::string>& environment = {}) {
        if (!client.start(QV_USERPROXY, {"-i", work}, withConfig(environment))) return false;
        if (!client.writeCredential("nobody", uid, gid)) return false;
        int ready = -1;
        return client.readFlag(ready) && ready == 1;
    }

    // Takes the list by value and adds the entry that leads the proxy to the published
    // configuration, so the caller's own list stays as it was.
    std::vector<std::string> withConfig(std::vector<std::string> environment) {
        environment.push_back(segments.environment(config.machines().front()));
        return environment;
    }

    // The final acknowledgement and the exit code of a local work (-rw, -d).
    struct Outcome {
        // The starting values lie outside the real answers, 0 and 1 for ack, so a record that was
        // not read cannot pass for a result.
        int ack = -2;
        std::string text;
        int exit = -1;
        std::string errors;
    };
    // Uses EXPECT rather than ASSERT because a function that returns a value cannot hold an
    // ASSERT. It therefore goes on after a failed step, and the starting values in Outcome then
    // make the caller's checks fail too.
    Outcome runLocal(const std::string& work, const std::vector<std::vector<std::string>>& lists) {
        Outcome outcome;
        FakeUserProxyClient client;
        EXPECT_TRUE(startAsOwner(client, work)) << client.errors();
        EXPECT_TRUE(client.writeLists(lists));
        EXPECT_TRUE(client.readAcknowledgement(outcome.ack, outcome.text));
        outcome.exit = client.wait();
        // Collected after the exit, so that lines the proxy writes last, such as "Calling exit",
        // are included.
        outcome.errors = client.errors();
        return outcome;
    }

    int uid = -1;
    int gid = -1;
    std::string owner;
    std::string rootDir;
    // These four are built in the order they are declared, whatever the constructor lists: config
    // uses block and tree, and segments uses block and config. Destruction runs the other way, so
    // the segments go before the configuration they were made from.
    qvharness::LoopbackBlock block;
    qvharness::TestTree tree;
    qvharness::TestConfiguration config;
    qvharness::ConfigSegments segments;
};

// ---- the command line, through the real program ----

TEST(UserProxyOptions, CommandLinesAsATable) {
    // A field of 1024 characters is one the proxy has to refuse; the row that uses it is otherwise
    // formed like a valid parse request.
    std::string long_field(1024, 'c');
    struct Case {
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {{"-v"}, 0},
        {{}, 2},
        {{"-f", "-w", "-r"}, 2},
        {{"-i", "-f"}, 2},
        {{"-f", "-d", "-p /tmp 1 host 1 exe 5 -w"}, 2},
        {{"-f", "-rx"}, 2},
        {{"-f", "-q"}, 2},
        {{"-f", "-p " + long_field + " 1 host 1 exe 5 -w"}, 2},
        {{"-f", "-p /tmp 1 host 1 exe"}, 2},
        {{"-f", "-p /tmp x host 1 exe 5 -w"}, 2},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Cut to 40 characters so that the long field does not flood the failure message.
        for (const std::string& a : c.args) shown += a.substr(0, 40) + " ";
        FakeUserProxyClient client;
        ASSERT_TRUE(client.start(QV_USERPROXY, c.args)) << shown;
        EXPECT_EQ(client.wait(), c.exit) << shown << client.errors();
        // Refused command lines must also explain themselves: exit code 2 goes together with the
        // usage text on stderr, while -v exits with 0 and is not checked for it.
        if (c.exit == 2) {
            EXPECT_NE(client.errors().find("Usage: qvuserproxy"), std::string::npos) << shown;
        }
    }
}

TEST(UserProxyOptions, VersionLine) {
    qvharness::TestTree tree("UserProxyVersion");
    std::string out = tree.path("out");
    // Goes through the shell for the redirection, so the paths must not hold spaces. 11 below is
    // the length of "qvuserproxy", which makes the comparison a test of how the line begins.
    std::string command = std::string(QV_USERPROXY) + " -v > " + out;
    ASSERT_EQ(system(command.c_str()), 0);
    std::string line = qvharness::readWhole(out);
    EXPECT_EQ(line.compare(0, 11, "qvuserproxy"), 0) << line;
    EXPECT_NE(line.find(" 230"), std::string::npos) << line;
}

// ---- the identity exchange ----

TEST_F(UserProxyTest, CredentialOfTheOwnerWritesAsTheOwner) {
    std::string destination = owner + "/received";
    std::string source = tree.path("source");
    std::string text(100000, 'x');  // several blocks and pieces
    // Written by root with mode 0600, so nobody could not open it. That does not matter here,
    // because the test reads the source and the proxy sees just the contents that come through its
    // pipe.
    writeText(source, text, 0600);
    FakeUserProxyClient client;
    // The receive block size below the least is taken as the least.
    ASSERT_TRUE(startAsOwner(client, "-w", {"QV_XDR_RECV_BLOCKSIZE=1000"})) << client.errors();
    ASSERT_TRUE(client.writeLists({{destination}}));
    int ready = -1, ack = -2, final_ack = -2;
    std::string text_ack, text_final;
    ASSERT_TRUE(client.readFlag(ready));
    ASSERT_EQ(ready, 1) << client.errors();
    ASSERT_TRUE(client.sendFile(source));
    // A received file is acknowledged twice, once for itself and once for the whole work, even
    // when the list holds one file. UserProxyProcess::transmitFilesToChild reads the same two.
    ASSERT_TRUE(client.readAcknowledgement(ack, text_ack));
    EXPECT_EQ(ack, 1) << text_ack;
    ASSERT_TRUE(client.readAcknowledgement(final_ack, text_final));
    EXPECT_EQ(final_ack, 1) << text_final;
    EXPECT_EQ(client.wait(), 0) << client.errors();
    struct stat st;
    ASSERT_EQ(stat(destination.c_str(), &st), 0);
    EXPECT_EQ((int)st.st_uid, uid);
    EXPECT_EQ(qvharness::readWhole(destination), text);
    // Temporary files are made in the destination's folder under names that begin with the process
    // id and a dot; none may be left after the rename.
    EXPECT_TRUE(namesWithPrefix(owner, std::to_string(client.pid()) + ".").empty());
}

TEST_F(UserProxyTest, TheConfiguredDebugFlagsReachTheSecondProcess) {
    config.set("USERPROXY_DEBUG", "D_MULTICLUSTER");
    std::string why;
    // SetUp has already published the configuration without this setting, so it has to be
    // published again before the proxy starts.
    ASSERT_TRUE(segments.publish(&why)) << why;
    std::string victim = ownerFile("victim", "v");
    Outcome outcome = runLocal("-d", {{victim}});
    EXPECT_EQ(outcome.ack, 1) << outcome.text;
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_FALSE(exists(victim));
    // The two texts come from different points of the run, the change of identity and the end, so
    // finding both shows that the flags held throughout.
    EXPECT_NE(outcome.errors.find("Arguments to setpenv"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("Calling exit"), std::string::npos) << outcome.errors;
}

TEST_F(UserProxyTest, ASecondProcessThatCannotBeExecutedIsReported) {
    // The test starts the first process by its full path, so that one still runs; only the exec of
    // BIN's qvuserproxy fails. startAsOwner is of no use here, as it waits for a ready flag that
    // does not come.
    config.set("BIN", tree.path("no-programs-here"));
    std::string why;
    ASSERT_TRUE(segments.publish(&why)) << why;
    FakeUserProxyClient client;
    ASSERT_TRUE(client.start(QV_USERPROXY, {"-i", "-d"}, withConfig({})));
    ASSERT_TRUE(client.writeCredential("nobody", uid, gid));
    int flag = -1;
    std::string text;
    // With no second process to say it is ready, the first record is the refusal itself: a 0 with
    // the text, followed by exit code 1.
    ASSERT_TRUE(client.readAcknowledgement(flag, text)) << client.errors();
    EXPECT_EQ(flag, 0);
    EXPECT_NE(text.find("2539-875 The exec of " + tree.path("no-programs-here") + "/qvuserproxy failed"),
              std::string::npos)
        << text;
    EXPECT_EQ(client.wait(), 1) << client.errors();
}

// Each row breaks one condition of the identity exchange and must get the same answer: 0 with a
// message in place of the ready flag, and exit code 1. An id of -1 in a row stands for nobody's
// real one, filled in when the credential is written.
TEST_F(UserProxyTest, IdentityRefusals) {
    struct Case {
        const char* what;
        int record;  // 0 credential, 1 another element
        const char* user;
        int cred_uid;
        int cred_gid;
        bool run_as_owner;
        const char* message;
    } cases[] = {
        {"another element", 1, "", 0, 0, false, "2539-870"},
        {"root", 0, "root", 0, 0, false, "2539-871"},
        {"a uid that is not the account's", 0, "nobody", 4242, -1, false, "2539-871"},
        {"a gid the account does not have", 0, "nobody", -1, 4242, false, "2539-871"},
        {"an account this machine lacks", 0, "qv-no-such-user", 4243, 4243, false, "2539-871"},
        {"a caller that is not root", 0, "nobody", -1, -1, true, "2539-871"},
    };
    for (const Case& c : cases) {
        std::string victim = ownerFile("victim", "keep");
        FakeUserProxyClient client;
        // Just the last row starts the proxy under nobody's uid. Its credential is correct in all
        // parts, so the refusal can only come from who the caller is.
        int run_uid = c.run_as_owner ? uid : -1;
        ASSERT_TRUE(client.start(QV_USERPROXY, {"-i", "-d"}, withConfig({}), run_uid, gid)) << c.what;
        if (c.record == 1) {
            ASSERT_TRUE(client.writeElement(Element::allocate_string("not a credential"))) << c.what;
        } else {
            ASSERT_TRUE(client.writeCredential(c.user, c.cred_uid == -1 ? uid : c.cred_uid,
                                               c.cred_gid == -1 ? gid : c.cred_gid))
                << c.what;
        }
        int flag = -1;
        std::string text;
        ASSERT_TRUE(client.readAcknowledgement(flag, text)) << c.what << client.errors();
        EXPECT_EQ(flag, 0) << c.what;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
        // 13 is the length of "qvuserproxy: ", so the text must begin with the program's name.
        EXPECT_EQ(text.compare(0, 13, "qvuserproxy: "), 0) << text;
        EXPECT_EQ(client.wait(), 1) << c.what << client.errors();
        EXPECT_TRUE(exists(victim)) << c.what;
    }
}

// ---- the sequences of each kind of work ----

TEST_F(UserProxyTest, SendStopsAtTheFileItCannotOpen) {
    // One file nobody can read, one it cannot, and a fifo. The records must be 1, the contents, 0
    // and then a single acknowledgement of 0 naming the second file, with nothing after it.
    // transmitFilesFromChild counts on this: after a flag of 0 it leaves its loop and reads one
    // acknowledgement.
    std::string first = ownerFile("first", "one");
    std::string second = rootDir + "/second";
    writeText(second, "root's", 0600);  // nobody cannot read it
    // Opening the third would hang the proxy: it must not be touched.
    std::string third = owner + "/third";
    // Opening a fifo for reading waits until someone opens it for writing, and nobody does here,
    // so a proxy that went on to the third file would not come back.
    ASSERT_EQ(mkfifo(third.c_str(), 0644), 0);
    ASSERT_EQ(chown(third.c_str(), (uid_t)uid, (gid_t)gid), 0);
    FakeUserProxyClient client;
    ASSERT_TRUE(startAsOwner(client, "-r")) << client.errors();
    ASSERT_TRUE(client.writeLists({{first, second, third}}));
    int ready = -1;
    ASSERT_TRUE(client.readFlag(ready));
    EXPECT_EQ(ready, 1);
    ASSERT_TRUE(client.receiveFile(tree.path("got-first")));
    EXPECT_EQ(qvharness::readWhole(tree.path("got-first")), "one");
    ASSERT_TRUE(client.readFlag(ready));
    EXPECT_EQ(ready, 0);
    int ack = -2;
    std::string text;
    ASSERT_TRUE(client.readAcknowledgement(ack, text));
    EXPECT_EQ(ack, 0);
    EXPECT_NE(text.find("2539-868"), std::string::npos) << text;
    EXPECT_NE(text.find(second), std::string::npos) << text;
    // The end of the output shows that no flag for the third file followed the acknowledgement.
    EXPECT_TRUE(client.outputEnded());
    EXPECT_EQ(client.wait(), 12) << client.errors();
}

TEST_F(UserProxyTest, ReceiveWhoseRenameFailsAnswersZeroTwice) {
    // A directory in the way: the file cannot be renamed onto it.
    std::string destination = owner + "/in-the-way";
    ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
    ASSERT_EQ(chown(destination.c_str(), (uid_t)uid, (gid_t)gid), 0);
    writeText(destination + "/inside", "x", 0644);
    std::string source = tree.path("source");
    writeText(source, "data", 0644);
    FakeUserProxyClient client;
    ASSERT_TRUE(startAsOwner(client, "-w")) << client.errors();
    ASSERT_TRUE(client.writeLists({{destination, owner + "/never"}}));
    int ready = -1;
    ASSERT_TRUE(client.readFlag(ready));
    // The flag is still 1, because the temporary file can be made in the owner's folder; the
    // directory in the way matters only at the rename, after the contents have arrived.
    ASSERT_EQ(ready, 1);
    ASSERT_TRUE(client.sendFile(source));
    int ack = -2, final_ack = -2;
    std::string text, final_text;
    ASSERT_TRUE(client.readAcknowledgement(ack, text));
    EXPECT_EQ(ack, 0);
    EXPECT_NE(text.find("cannot rename"), std::string::npos) << text;
    ASSERT_TRUE(client.readAcknowledgement(final_ack, final_text));
    EXPECT_EQ(final_ack, 0);
    // The closing acknowledgement repeats the reason of the failed file, so a daemon that keeps
    // only the last message still has it.
    EXPECT_EQ(final_text, text);
    EXPECT_EQ(client.wait(), 14) << client.errors();
    // The second destination is not tried once the first has failed, just as transmitFilesToChild
    // stops its loop on a result other than 0.
    EXPECT_FALSE(exists(owner + "/never"));
    EXPECT_TRUE(namesWithPrefix(owner, std::to_string(client.pid()) + ".").empty());
}

TEST_F(UserProxyTest, ReceiveNeverWritesWhereTheOwnerMayNot) {
    // A folder of root's, and a link the owner planted to a file of root's.
    std::string forbidden = rootDir + "/written";
    std::string target = rootDir + "/target";
    writeText(target, "root's own", 0644);
    std::string link = owner + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), (uid_t)uid, (gid_t)gid), 0);
    std::string source = tree.path("source");
    writeText(source, "owner's data", 0644);

    FakeUserProxyClient client;
    ASSERT_TRUE(startAsOwner(client, "-w")) << client.errors();
    // The link comes first and must succeed, since the owner may replace a name in its own folder.
    // The second then fails in root's folder, which has mode 0755 and so gives nobody no right to
    // create files.
    ASSERT_TRUE(client.writeLists({{link, forbidden}}));
    int ready = -1, ack = -2;
    std::string text;
    ASSERT_TRUE(client.readFlag(ready));
    ASSERT_EQ(ready, 1);
    ASSERT_TRUE(client.sendFile(source));
    ASSERT_TRUE(client.readAcknowledgement(ack, text));
    EXPECT_EQ(ack, 1) << text;
    // The refusal comes with the flag, before any contents are sent, because the temporary file
    // would have to be made in the destination's folder.
    ASSERT_TRUE(client.readFlag(ready));
    EXPECT_EQ(ready, 0);
    ASSERT_TRUE(client.readAcknowledgement(ack, text));
    EXPECT_EQ(ack, 0);
    EXPECT_NE(text.find("2539-866"), std::string::npos) << text;
    EXPECT_EQ(client.wait(), 14) << client.errors();
    // The link was replaced, its target never touched; nothing in root's.
    EXPECT_EQ(qvharness::readWhole(target), "root's own");
    struct stat st;
    // lstat rather than stat: it must see the name in the owner's folder, now a regular file of
    // nobody's, and not follow a link that was left in place.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ((int)st.st_uid, uid);
    EXPECT_FALSE(exists(forbidden));
    EXPECT_TRUE(namesWithPrefix(rootDir, std::to_string(client.pid()) + ".").empty());
}

TEST_F(UserProxyTest, TermWhileTheDaemonStallsLeavesNoTemporaryFile) {
    FakeUserProxyClient client;
    ASSERT_TRUE(startAsOwner(client, "-w")) << client.errors();
    ASSERT_TRUE(client.writeLists({{owner + "/stalled"}}));
    int ready = -1;
    // Reading this flag is what makes the test steady: the proxy sends it once the temporary file
    // is there, so the signal cannot arrive too early to test the removal.
    ASSERT_TRUE(client.readFlag(ready));
    ASSERT_EQ(ready, 1);
    // The temporary file exists while the proxy waits for the contents.
    EXPECT_EQ(namesWithPrefix(owner, std::to_string(client.pid()) + ".").size(), 1u);
    ASSERT_TRUE(client.signal(SIGTERM));
    // The proxy removes its temporary file and ends with a code of its own choosing, 15, so the
    // handler has to run for this to pass.
    EXPECT_EQ(client.wait(), 15) << client.errors();
    EXPECT_TRUE(namesWithPrefix(owner, std::to_string(client.pid()) + ".").empty());
    EXPECT_FALSE(exists(owner + "/stalled"));
}

// Covers both ways a list can be cut: a count of 3 without the names it promises, and an input
// closed before anything was sent. For each kind of work the next record must be the
// acknowledgement with 0, not a ready flag, and the exit code is 8.
TEST_F(UserProxyTest, ListsCutShortAnswerZeroWithTheReason) {
    struct Case {
        const char* work;
        bool close_input;
    } cases[] = {{"-r", false}, {"-w", true}, {"-d", false}};
    for (const Case& c : cases) {
        FakeUserProxyClient client;
        ASSERT_TRUE(startAsOwner(client, c.work)) << c.work << client.errors();
        if (c.close_input) {
            client.closeInput();
        } else {
            ASSERT_TRUE(client.writeInt(3));  // a count and nothing after it
        }
        int ack = -2;
        std::string text;
        ASSERT_TRUE(client.readAcknowledgement(ack, text)) << c.work;
        EXPECT_EQ(ack, 0) << c.work;
        EXPECT_NE(text.find("2539-863"), std::string::npos) << c.work << ": " << text;
        EXPECT_EQ(client.wait(), 8) << c.work << client.errors();
    }
}

// ---- local work: copies and deletions as the owner ----

TEST_F(UserProxyTest, CopyOfListsOfDifferentLengthsCopiesNothing) {
    std::string a = ownerFile("a", "A"), b = ownerFile("b", "B");
    // Two sources against three destinations. The lengths are compared before the first copy,
    // which is why x, whose pair would have been complete, must not exist.
    Outcome outcome = runLocal("-rw", {{a, b}, {owner + "/x", owner + "/y", owner + "/z"}});
    EXPECT_EQ(outcome.ack, 0);
    EXPECT_NE(outcome.text.find("2539-864 The number of source files 2 does not match the number of destination files 3"),
              std::string::npos)
        << outcome.text;
    EXPECT_EQ(outcome.exit, 10);
    EXPECT_FALSE(exists(owner + "/x"));
}

TEST_F(UserProxyTest, CopyTakesBackOnlyWhatItWroteUpToTheLastFailure) {
    std::string first = ownerFile("first", "1"), third = ownerFile("third", "3");
    std::string d1 = owner + "/d1", d3 = owner + "/d3";
    // The failed pair's destination is the owner's, never written here.
    std::string d2 = ownerFile("d2", "the owner's own");
    // A pair naming one file twice is skipped unopened (it is missing).
    std::string same = owner + "/missing-same";
    // The four pairs in turn: first to d1 is copied, missing to d2 fails, third to d3 is copied,
    // and the same name twice is skipped. The last failure is the second pair, so d1 is taken
    // back, d3 stays because it came later, and d2 keeps its old text since nothing was written
    // there.
    Outcome outcome = runLocal("-rw", {{first, owner + "/missing", third, same}, {d1, d2, d3, same}});
    EXPECT_EQ(outcome.ack, 0);
    EXPECT_NE(outcome.text.find("unable to open input file " + owner + "/missing,"), std::string::npos) << outcome.text;
    // The skipped pair names a file that does not exist, so an attempt to open it would show up in
    // the text.
    EXPECT_EQ(outcome.text.find("missing-same"), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.exit, 10);
    EXPECT_FALSE(exists(d1));
    EXPECT_EQ(qvharness::readWhole(d2), "the owner's own");
    EXPECT_EQ(qvharness::readWhole(d3), "3");
}

TEST_F(UserProxyTest, CopyKeepsTheSourceBitsAndSkipsASamePair) {
    std::string empty = ownerFile("empty", "", 0754);
    std::string copy = owner + "/empty-copy";
    std::string same = owner + "/missing-same";
    // The second pair names a missing file twice, so the work can answer 1 only if the pair is
    // skipped without being opened. The first covers a source of zero bytes, which must still
    // produce a file.
    Outcome outcome = runLocal("-rw", {{empty, same}, {copy, same}});
    EXPECT_EQ(outcome.ack, 1) << outcome.text;
    EXPECT_EQ(outcome.exit, 0);
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The mask drops the file type and leaves the permission bits; 0754 is unlike the usual 0644,
    // so a copy made with default bits would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0754u);
    EXPECT_EQ((int)st.st_uid, uid);
}

TEST_F(UserProxyTest, DeleteGoesOnPastAMissingFile) {
    std::string present = ownerFile("present", "p");
    std::string theirs = rootDir + "/theirs";
    writeText(theirs, "root's", 0644);
    // The two failures stand around the one file that can be deleted, so its removal shows that
    // the work goes on after an error. theirs survives because unlink needs write permission on
    // the folder, which is root's; the mode of the file itself plays no part.
    Outcome outcome = runLocal("-d", {{owner + "/absent", present, theirs}});
    EXPECT_EQ(outcome.ack, 0);
    EXPECT_NE(outcome.text.find("2539-865 The unlink of file " + owner + "/absent failed"), std::string::npos)
        << outcome.text;
    // Both failures must be in the one text, not just the first or the last.
    EXPECT_NE(outcome.text.find(theirs), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.exit, 16);
    EXPECT_FALSE(exists(present));
    EXPECT_TRUE(exists(theirs));
}

// ---- the re-parse of the job command file ----

TEST_F(UserProxyTest, ParseWithTheBuiltInParserAnswersFlagTwo) {
    std::string jcf = tree.path("job.cmd");
    writeText(jcf, "steps 1\n", 0644);
    // -x asks for the parse alone and -w for files to be received after it; a failed parse must
    // end both in the same way.
    for (const char* wflag : {"-x", "-w"}) {
        FakeUserProxyClient client;
        std::string work = std::string("-p ") + owner + " 7 hostA 1 a.out 5 " + wflag;
        ASSERT_TRUE(startAsOwner(client, work)) << client.errors();
        int flag = -1;
        ASSERT_TRUE(client.readFlag(flag));
        ASSERT_EQ(flag, 1);
        ASSERT_TRUE(client.sendFile(jcf));
        ASSERT_TRUE(client.readFlag(flag));
        // Flag 2 is the one on which getJobObject takes its message from the proxy's stderr, where
        // the reason is looked for below.
        EXPECT_EQ(flag, 2);
        // No file transfer follows a failed parse, whatever the flag asked.
        EXPECT_TRUE(client.outputEnded()) << wflag;
        // An exit status keeps eight bits, so a result of -1 is seen as 255.
        EXPECT_EQ(client.wait(), 255) << client.errors();
        EXPECT_NE(client.errors().find("NOT IMPLEMENTED: qvparseM"), std::string::npos) << client.errors();
        EXPECT_TRUE(namesWithPrefix("/tmp", "qv_proxy_UJCF." + std::to_string(client.pid()) + ".").empty());
    }
}

TEST_F(UserProxyTest, ParseOutcomesWithATestParser) {
    // The proxy is told to expect 2 steps, so "steps 2" passes and "steps 3" must give flag 3. The
    // parser result 256 has its own row because its low eight bits are 0 and would look like
    // success as an exit status; it has to come out as 255, while 7 stays 7.
    struct Case {
        const char* what;
        const char* jcf;  // null: a wrong record instead of the file
        int filter;
        int flag;
        int exit;
    } cases[] = {
        {"a job", "steps 2\n", 0x7FABCDEF, 1, 0},
        {"one step too many", "steps 3\n", 5, 3, 255},
        {"the reception fails", nullptr, 5, 2, 254},
        {"a parser result of 256", "result 256\n", 5, 2, 255},
        {"a parser result of 7", "result 7\n", 5, 2, 7},
    };
    for (const Case& c : cases) {
        FakeUserProxyClient client;
        std::string work = "-p " + owner + " 7 hostA 2 a.out " + std::to_string(c.filter) + " -x";
        // Runs as nobody from the start with -f, so no credential is written. The first flag of 1
        // is for the start and the second says that the proxy is ready for the file.
        ASSERT_TRUE(client.start(QV_USERPROXY_PARSER, {"-f", work}, withConfig({}), uid, gid)) << c.what;
        int flag = -1;
        ASSERT_TRUE(client.readFlag(flag)) << c.what << client.errors();
        ASSERT_EQ(flag, 1);
        ASSERT_TRUE(client.readFlag(flag)) << c.what;
        ASSERT_EQ(flag, 1) << c.what;
        if (c.jcf) {
            std::string jcf = tree.path("job.cmd");
            writeText(jcf, c.jcf, 0644);
            ASSERT_TRUE(client.sendFile(jcf)) << c.what;
        } else {
            // A lone int record where the file's contents should begin makes the reception fail,
            // which has its own exit code, 254, though the flag is 2 as for a failed parse.
            ASSERT_TRUE(client.writeInt(-5)) << c.what;
        }
        ASSERT_TRUE(client.readFlag(flag)) << c.what;
        EXPECT_EQ(flag, c.flag) << c.what;
        if (flag == 1) {
            int word = 0;
            Job* job = nullptr;
            // The streamed text is evaluated only when the assertion fails, so this wait does not
            // get in the way of the one below.
            ASSERT_TRUE(client.readJob(word, job)) << c.what << " exit " << client.wait() << client.errors();
            // 0x7FABCDEF masked to 24 bits is 0xABCDEF, and added to 0x82000000 it gives this
            // word. routeJobObject works out the word it expects in the same way, so a change on
            // one side breaks the merge. The cast is needed because the word is negative as an
            // int.
            EXPECT_EQ((unsigned)word, 0x82ABCDEFu);
            EXPECT_STREQ(job->id().c_str(), "hostA.7");
            EXPECT_EQ(job->steps()->size(), 2);
            job->rel_ref("test");
        }
        EXPECT_TRUE(client.outputEnded()) << c.what;
        EXPECT_EQ(client.wait(), c.exit) << c.what << client.errors();
        EXPECT_TRUE(namesWithPrefix("/tmp", "qv_proxy_UJCF." + std::to_string(client.pid()) + ".").empty())
            << c.what;
    }
}

TEST_F(UserProxyTest, ParseThenReceiveFollowsTheJobWithTheFiles) {
    std::string jcf = tree.path("job.cmd");
    writeText(jcf, "steps 1\n", 0644);
    std::string destination = owner + "/after-parse";
    FakeUserProxyClient client;
    // 17 is 0x11, which gives the word 0x82000011 below. The -w makes the same process go on to
    // receive files after the job is sent, the sequence a daemon uses when mergeJobObjects keeps
    // the child and receiveInputFiles passes start_child 0.
    std::string work = "-p " + owner + " 9 hostA 1 a.out 17 -w";
    ASSERT_TRUE(client.start(QV_USERPROXY_PARSER, {"-f", work}, withConfig({}), uid, gid));
    int flag = -1;
    ASSERT_TRUE(client.readFlag(flag));
    ASSERT_EQ(flag, 1);
    ASSERT_TRUE(client.readFlag(flag));
    ASSERT_EQ(flag, 1);
    ASSERT_TRUE(client.sendFile(jcf));
    ASSERT_TRUE(client.readFlag(flag));
    ASSERT_EQ(flag, 1) << client.errors();
    int word = 0;
    Job* job = nullptr;
    ASSERT_TRUE(client.readJob(word, job));
    EXPECT_EQ((unsigned)word, 0x82000011u);
    job->rel_ref("test");
    // The list goes out after the job has been read, and from here the records are those of a
    // plain -w: a flag, the contents, an acknowledgement for the file and one for the whole work.
    ASSERT_TRUE(client.writeLists({{destination}}));
    ASSERT_TRUE(client.readFlag(flag));
    ASSERT_EQ(flag, 1);
    ASSERT_TRUE(client.sendFile(jcf));
    int ack = -2;
    std::string text;
    ASSERT_TRUE(client.readAcknowledgement(ack, text));
    EXPECT_EQ(ack, 1) << text;
    ASSERT_TRUE(client.readAcknowledgement(ack, text));
    EXPECT_EQ(ack, 1) << text;
    EXPECT_EQ(client.wait(), 0) << client.errors();
    // The job command file was sent a second time as ordinary contents, so the destination must
    // hold its text.
    EXPECT_EQ(qvharness::readWhole(destination), "steps 1\n");
}

}  // namespace
