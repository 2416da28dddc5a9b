// The key line rewrite of the master file, and the machines' change bits
// before a publication.
#include "config/QvConfigToShm.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "config/QvMachine.h"
#include "fwork/NetProcess.h"
#include "support/ScratchDir.h"

namespace {

// Opened in binary mode so the comparison is byte for byte. A file that cannot be opened gives an
// empty string instead of an error, so a missing file shows up as a text mismatch.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of saveShmKey on a fresh folder. The text in after is the whole file, so a stray or lost
// line elsewhere fails the case too.
struct KeyLineCase {
    const char* name;
    const char* before;  // null: no file
    const char* after;
};

TEST(SaveShmKeyTest, KeyLineIsReplacedAtTheEnd) {
    // The old entry is cut from the keyword through its line end, and the new line goes to the end
    // of the file. So "x QuivrConfigShmKey = 5\nB = 2\n" leaves "x " in front of "B = 2", and a
    // last line without a newline gets one before the key line is added.
    const KeyLineCase cases[] = {
        {"no file", nullptr, "QuivrConfigShmKey = 77\n"},
        {"no key line", "QuivrConfig = a\n", "QuivrConfig = a\nQuivrConfigShmKey = 77\n"},
        {"key line in the middle", "A = 1\nQuivrConfigShmKey = 5\nB = 2\n", "A = 1\nB = 2\nQuivrConfigShmKey = 77\n"},
        {"text before the keyword joins the next line", "A = 1\nx QuivrConfigShmKey = 5\nB = 2\n",
         "A = 1\nx B = 2\nQuivrConfigShmKey = 77\n"},
        {"key line last, no newline", "A = 1\nQuivrConfigShmKey = 5", "A = 1\nQuivrConfigShmKey = 77\n"},
        {"last line without newline", "A = 1", "A = 1\nQuivrConfigShmKey = 77\n"},
        {"only the first occurrence", "QuivrConfigShmKey = 1\nQuivrConfigShmKey = 2\n",
         "QuivrConfigShmKey = 2\nQuivrConfigShmKey = 77\n"},
    };
    for (const KeyLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::string path = dir.path("Quivr.cfg");
        if (c.before) {
            dir.write("Quivr.cfg", c.before);
            // 0640 differs from the 0644 expected of a new file, so a rewrite that lost the old
            // mode would be noticed.
            chmod(path.c_str(), 0640);
        }
        ASSERT_EQ(QvConfigToShm::saveShmKey(77, path.c_str()), 0);
        EXPECT_EQ(readFile(path), c.after);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and keeps the permission and set-id bits.
        EXPECT_EQ(st.st_mode & 07777, c.before ? 0640u : 0644u);
    }
}

// Serves as both user and group id.
const uid_t NOBODY = 65534;

// Counts what a folder holds apart from its two dot entries. A folder that cannot be opened gives
// -1, which no expected count can match by accident.
int entriesOf(const std::string& dir) {
    int count = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) count++;
    closedir(d);
    return count;
}

TEST(SaveShmKeyTest, OwnerAndModeOfTheOldFileAreKept) {
    if (geteuid() != 0) GTEST_SKIP() << "giving the file another owner needs root";
    ScratchDir dir;
    std::string path = dir.write("Quivr.cfg", "QuivrConfig = a\n");
    ASSERT_EQ(chown(path.c_str(), NOBODY, NOBODY), 0);
    // An uncommon mode, unlike the 0644 of a newly made file, so only a mode copied from the old
    // file passes.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(QvConfigToShm::saveShmKey(77, path.c_str()), 0);
    EXPECT_EQ(readFile(path), "QuivrConfig = a\nQuivrConfigShmKey = 77\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    EXPECT_EQ(st.st_gid, NOBODY);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// A file the writer may replace but not read would otherwise become the
// key line alone.
TEST(SaveShmKeyTest, FileThatCannotBeReadIsLeftAsItIs) {
    ScratchDir dir;
    std::string path = dir.write("Quivr.cfg", "QuivrConfig = a\nQuivrDB = none\n");
    // Write permission alone: the owner can change the file but gets an error on opening it for
    // reading.
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    int rc;
    if (geteuid() != 0) {
        rc = QvConfigToShm::saveShmKey(77, path.c_str());
    } else {
        // Root reads any file: the writer is nobody, owning file and folder.
        ASSERT_EQ(chown(dir.root().c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chown(path.c_str(), NOBODY, NOBODY), 0);
        pid_t pid = fork();
        // The child reports through its exit code: 100 when it could not change identity, 0 when
        // saveShmKey returned -1 as wanted, 1 otherwise. _exit skips the exit handlers and stream
        // flushing inherited from the test process.
        if (pid == 0) {
            // The group goes first, since after setuid the process no longer has the right to
            // change it.
            if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(100);
            _exit(QvConfigToShm::saveShmKey(77, path.c_str()) == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 100) << "cannot become nobody";
        // Turns the child's exit code back into a return value, so both branches share the
        // expectation below.
        rc = WEXITSTATUS(status) == 0 ? -1 : 0;
    }
    EXPECT_EQ(rc, -1);
    // Gives the owner read permission again; without it readFile would return an empty string when
    // the test does not run as root.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(readFile(path), "QuivrConfig = a\nQuivrDB = none\n");
    // Quivr.cfg must be the only entry, which shows that the refused rewrite left no second file
    // in the folder.
    EXPECT_EQ(entriesOf(dir.root()), 1) << "a new file was left behind";
}

TEST(SaveShmKeyTest, FailedWriteLeavesTheOldFile) {
    ScratchDir dir;
    std::string path = dir.write("Quivr.cfg", "A = 1\n");
    // The folder refuses the new file: the old text stays whole.
    std::string missing = dir.path("gone/Quivr.cfg");
    EXPECT_EQ(QvConfigToShm::saveShmKey(9, missing.c_str()), -1);
    EXPECT_EQ(readFile(path), "A = 1\n");
}

// Before a publication every machine's level, alias and NQS directory
// count as unchanged, and the process's own machine reports them and its
// two daemons' states as changed.
TEST(LocalChangeBitsTest, OthersAreClearedAndTheOwnMachineMarked) {
    // get_machine hands out the base type, while changeBits is reached through QvMachine, hence
    // the casts and the null checks.
    QvMachine* other = dynamic_cast<QvMachine*>(Machine::get_machine("bits-other"));
    QvMachine* own = dynamic_cast<QvMachine*>(Machine::get_machine("bits-own"));
    ASSERT_NE(other, nullptr);
    ASSERT_NE(own, nullptr);
    // Opposite starting points make both effects visible: bits that get cleared show on the other
    // machine, bits that get set show on the own one.
    other->changeBits().setAll();
    own->changeBits().resetAll();
    Machine* previous = NetProcess::localMachine();
    NetProcess::setLocalMachine(own);
    QvConfigToShm builder{InstallationEnvironment()};
    // An EXPECT, not an ASSERT, so a failure still reaches the line that puts the previous local
    // machine back for later tests.
    EXPECT_EQ(builder.localChangeBits(), 0);
    NetProcess::setLocalMachine(previous);

    struct Bit {
        QV_Specification id;
        bool other_set;
        bool own_set;
    };
    // The daemon states stay set on the other machine, so only three bits are cleared there.
    // QV_VarMachineLevelDelay is the control: it keeps its starting value on both machines.
    const Bit bits[] = {
        {QV_VarMachineLevel, false, true},  {QV_VarAlias, false, true},
        {QV_VarNQSDirectory, false, true},  {QV_VarScheddRunning, true, true},
        {QV_VarStartdRunning, true, true},  {QV_VarMachineLevelDelay, true, false},
    };
    for (const Bit& b : bits) {
        SCOPED_TRACE((int)b.id);
        EXPECT_EQ(other->changeBits().isSet(b.id), b.other_set);
        EXPECT_EQ(own->changeBits().isSet(b.id), b.own_set);
    }
}

}  // namespace
