// The dump-file opener and the lock dumper that writes through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "thread/LockTrace.h"
#include "thread/Semaphore.h"
#include "util/DumpFile.h"
#include "util/QvLockDumper.h"

namespace {

TEST(DumpFileTest, WritesAPrivateFileInTheGivenDirectory) {
    ScratchDir dir;
    dir.write("SCHEDD.QvStep", "old contents that must go\n");
    // The mode given with O_CREAT applies only to a file that open creates. Starting from an
    // existing 0644 file means the 0600 expected below can come only from the fchmod in
    // DumpFile::open.
    chmod(dir.path("SCHEDD.QvStep").c_str(), 0644);
    FILE* out = DumpFile::open(dir.root().c_str(), "SCHEDD.QvStep");
    ASSERT_NE(nullptr, out);
    fputs("step\n", out);
    fclose(out);
    EXPECT_EQ("step\n", ScratchDir::readText(dir.path("SCHEDD.QvStep")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.path("SCHEDD.QvStep").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST(DumpFileTest, RefusesASymbolicLinkAtItsPath) {
    ScratchDir dir;
    std::string victim = dir.write("victim", "keep me\n");
    ASSERT_EQ(0, symlink(victim.c_str(), dir.path("SCHEDD.QvReservation").c_str()));
    CapturedDefault captured(D_ALWAYS);
    // The link is the last path component, so the open fails before O_TRUNC could empty the
    // victim, which the next check reads back.
    EXPECT_EQ(nullptr, DumpFile::open(dir.root().c_str(), "SCHEDD.QvReservation"));
    EXPECT_EQ("keep me\n", ScratchDir::readText(victim));
}

// The dumper's configuration and the lock records are shared by the whole process, so each test
// hands them back cleared; otherwise one test's folder or records would show up in the next.
class LockDumperTest : public ::testing::Test {
protected:
    void TearDown() override {
        QvLockDumper::configure(false, "", "");
        clearLockRecords();
    }
};

TEST_F(LockDumperTest, ThereIsADumperOnlyWhenLocksAreRecordedAndAFolderIsNamed) {
    ScratchDir dir;
    // Either condition missing is enough to leave lockDumper null: the first two cases each drop
    // one, the third has both.
    struct Case {
        bool recording;
        std::string folder;
        bool dumper;
    } cases[] = {
        {false, dir.root(), false},
        {true, "", false},
        {true, dir.root(), true},
    };
    for (const Case& c : cases) {
        QvLockDumper::configure(c.recording, c.folder.c_str(), "MASTER.Locks");
        QvLockDumper::lockLockDumper();
        // lockDumper is a shared static pointer, so it is read between lockLockDumper and
        // unlockLockDumper.
        EXPECT_EQ(c.dumper, QvLockDumper::lockDumper != nullptr) << c.recording << " " << c.folder;
        QvLockDumper::unlockLockDumper();
    }
}

TEST_F(LockDumperTest, WritesEachKeptRecordOldestFirst) {
    ScratchDir dir;
    CapturedDefault captured(D_ALWAYS | D_LOCKLOG);
    // Records left by earlier locking would add to the count, and exactly three are expected
    // below.
    clearLockRecords();
    Semaphore sem(1, 0);
    SEM_WRITE_LOCK(sem, "test lock");
    SEM_UNLOCK(sem, "test lock");
    QvLockDumper::configure(true, dir.root().c_str(), "MASTER.Locks");
    QvLockDumper::lockLockDumper();
    ASSERT_NE(nullptr, QvLockDumper::lockDumper);
    // One lock and unlock pair leaves three records, a request, a hold and a release, and
    // dumpToFile returns how many it wrote.
    EXPECT_EQ(3, QvLockDumper::lockDumper->dumpToFile());
    QvLockDumper::unlockLockDumper();
    std::string text = ScratchDir::readText(dir.path("MASTER.Locks"));
    size_t request = text.find(" request type=1 ");
    size_t hold = text.find(" hold type=1 ");
    size_t release = text.find(" release type=2 ");
    ASSERT_NE(std::string::npos, request) << text;
    EXPECT_LT(request, hold) << text;
    EXPECT_LT(hold, release) << text;
    EXPECT_NE(std::string::npos, text.find(" test lock\n")) << text;
}

TEST_F(LockDumperTest, AnUnwritableFolderFailsTheDump) {
    CapturedDefault captured(D_ALWAYS | D_LOCKLOG);
    // Configuring does not check the folder: a dumper exists even though the directory is missing,
    // and the failure appears only when dumpToFile tries to open its file.
    QvLockDumper::configure(true, "/nonexistent/quivr-test-folder", "MASTER.Locks");
    QvLockDumper::lockLockDumper();
    ASSERT_NE(nullptr, QvLockDumper::lockDumper);
    EXPECT_EQ(-1, QvLockDumper::lockDumper->dumpToFile());
    QvLockDumper::unlockLockDumper();
}

}  // namespace
