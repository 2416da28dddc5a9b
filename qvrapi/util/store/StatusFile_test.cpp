// The step's status file: every kind read back, the last of a single kind,
// a file cut inside its last record or left by a writer killed mid-loop
// giving its good records, the placement checks, and failed writes.
#include "util/StatusFile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/TestEnv.h"

namespace {

// Gives each test its own spool folder and opens files as the current user, so the ownership
// checks pass unless a test upsets them on purpose.
class StatusFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the name needs a writable array and is copied to
        // `spool` only afterwards.
        char pattern[] = "/tmp/qv_status_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        spool = pattern;
    }
    void TearDown() override { system(("rm -rf " + spool).c_str()); }

    // The caller owns the returned object. The default mode is FRESH, so a test that wants to keep
    // earlier records must ask for RECOVER.
    StatusFile* open(StatusFile::open_mode mode = StatusFile::FRESH, const char* id = "host.1.0") {
        return new StatusFile(id, mode, spool.c_str(), geteuid());
    }
    std::string file() { return spool + "/status/host.1.0"; }
    std::string contents() {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Rewrites the existing file rather than replacing it, so a StatusFile that is already open
    // sees the new bytes.
    void write(const std::string& bytes) {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string spool;
};

// The start value -99 shows whether restore touched the variable at all, which a 0 could not.
int restoredInt(StatusFile& f, StatusFile::status_data kind, int& rc) {
    int v = -99;
    rc = f.restore(kind, &v);
    return v;
}

TEST_F(StatusFileTest, EveryKindReadsBackAndTheLastSingleRecordWins) {
    {
        // The scope closes the writer, so the values below come from a second object that knows
        // nothing but the file.
        std::unique_ptr<StatusFile> f(open());
        ASSERT_TRUE(f->usable());
        int one = 1, zero = 0, seven = 7;
        string rsets("rset.a rset.b"), host("schedd.example"), env1("A=1"), env2("B=2"), penv("QUIVR_X=3");
        StatusFile::_adapter_window w1 = {4, 1}, w2 = {5, 2};
        EXPECT_EQ(f->save(StatusFile::RUN_EPILOG, &one), 0);
        EXPECT_EQ(f->save(StatusFile::RUN_UE_EPILOG, &one), 0);
        // The second RUN_EPILOG record follows the first instead of replacing it; reading back 0
        // shows that the later one wins.
        EXPECT_EQ(f->save(StatusFile::RUN_EPILOG, &zero), 0);
        EXPECT_EQ(f->save(StatusFile::SWITCH_TABLE, &seven), 0);
        EXPECT_EQ(f->save(StatusFile::ENV, &env1), 0);
        EXPECT_EQ(f->save(StatusFile::WINDOW, &w1), 0);
        EXPECT_EQ(f->save(StatusFile::PROLOG_ENV, &penv), 0);
        EXPECT_EQ(f->save(StatusFile::ENV, &env2), 0);
        EXPECT_EQ(f->save(StatusFile::WINDOW, &w2), 0);
        EXPECT_EQ(f->save(StatusFile::RSET_LIST, &rsets), 0);
        EXPECT_EQ(f->save(StatusFile::SCHEDD_HOST, &host), 0);
    }
    std::unique_ptr<StatusFile> f(open(StatusFile::RECOVER));
    // FREE_RSET is never saved here. As the file holds other records, it must read as 0 with
    // STATUS_FILE_OK, not as end of file.
    struct {
        StatusFile::status_data kind;
        int value;
    } ints[] = {{StatusFile::RUN_EPILOG, 0}, {StatusFile::RUN_UE_EPILOG, 1}, {StatusFile::SWITCH_TABLE, 7},
                {StatusFile::FREE_RSET, 0}};
    for (auto& c : ints) {
        int rc;
        EXPECT_EQ(restoredInt(*f, c.kind, rc), c.value) << c.kind;
        EXPECT_EQ(rc, StatusFile::STATUS_FILE_OK) << c.kind;
    }
    string text;
    EXPECT_EQ(f->restore(StatusFile::RSET_LIST, &text), 0);
    EXPECT_STREQ(text.c_str(), "rset.a rset.b");
    EXPECT_EQ(f->restore(StatusFile::SCHEDD_HOST, &text), 0);
    EXPECT_STREQ(text.c_str(), "schedd.example");
    // The ENV, WINDOW and PROLOG_ENV records were saved interleaved, so each list must pick out
    // its own kind and keep the order of saving.
    SimpleVector<string> env, penv;
    EXPECT_EQ(f->restore(StatusFile::ENV, &env), 0);
    ASSERT_EQ(env.size(), 2);
    EXPECT_STREQ(env[0].c_str(), "A=1");
    EXPECT_STREQ(env[1].c_str(), "B=2");
    EXPECT_EQ(f->restore(StatusFile::PROLOG_ENV, &penv), 0);
    ASSERT_EQ(penv.size(), 1);
    SimpleVector<StatusFile::_adapter_window> windows;
    EXPECT_EQ(f->restore(StatusFile::WINDOW, &windows), 0);
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[1].wid, 5);
    EXPECT_EQ(windows[1].lid, 2);
}

TEST_F(StatusFileTest, NoFileOrAnEmptyOneIsEndOfFileAndANewStepReplacesAnOldFile) {
    int rc;
    {
        std::unique_ptr<StatusFile> f(open());
        // The new file is empty, so restore answers before it sets a default and -99 remains.
        EXPECT_EQ(restoredInt(*f, StatusFile::RUN_EPILOG, rc), -99);
        EXPECT_EQ(rc, StatusFile::STATUS_FILE_EOF);
        int one = 1;
        f->save(StatusFile::RUN_EPILOG, &one);
    }
    {
        std::unique_ptr<StatusFile> kept(open(StatusFile::RECOVER));
        EXPECT_EQ(restoredInt(*kept, StatusFile::RUN_EPILOG, rc), 1);
    }
    // FRESH truncates the file, so the 1 that RECOVER has just read is gone.
    std::unique_ptr<StatusFile> fresh(open(StatusFile::FRESH));
    restoredInt(*fresh, StatusFile::RUN_EPILOG, rc);
    EXPECT_EQ(rc, StatusFile::STATUS_FILE_EOF);
    EXPECT_EQ(fresh->remove(), 0);
    EXPECT_NE(access(file().c_str(), F_OK), 0);
}

TEST_F(StatusFileTest, AFileCutInsideItsLastRecordGivesTheRecordsBeforeIt) {
    {
        std::unique_ptr<StatusFile> f(open());
        for (int i = 1; i <= 3; i++) f->save(StatusFile::RUN_EPILOG, &i);
    }
    std::string whole = contents();
    // The three records hold one int each and are equally long: 48 bytes in all, 16 per record.
    size_t record = whole.size() / 3;
    // Cuts at each length from 32 to 47, that is, from no third record at all to one lacking its
    // last byte.
    for (size_t cut = whole.size() - record; cut < whole.size(); cut++) {
        write(whole.substr(0, cut));
        std::unique_ptr<StatusFile> f(open(StatusFile::RECOVER));
        // Opening mends the tail, so the reading is done on a copy.
        write(whole.substr(0, cut));
        int rc;
        EXPECT_EQ(restoredInt(*f, StatusFile::RUN_EPILOG, rc), 2) << cut;
        // At 32 the file ends exactly between records and counts as whole; from 33 on, the
        // leftover bytes make it damaged. The value is 2 either way.
        EXPECT_EQ(rc, cut == whole.size() - record ? StatusFile::STATUS_FILE_OK : StatusFile::STATUS_FILE_DAMAGED)
            << cut;
    }
    // A garbled byte in the middle ends the reading there.
    std::string garbled = whole;
    // Byte 25 lies in the second record, just past its eight-byte header and one byte of its
    // value. The checksum then fails, so the sound third record is not reached either.
    garbled[record + 9] ^= 0x55;
    write(garbled);
    std::unique_ptr<StatusFile> f(new StatusFile("host.1.0", StatusFile::RECOVER, spool.c_str(), geteuid()));
    // Opening has already cut the file back to its first record, so the garbled bytes are put back
    // for restore to meet them.
    write(garbled);
    int rc;
    EXPECT_EQ(restoredInt(*f, StatusFile::RUN_EPILOG, rc), 1);
    EXPECT_EQ(rc, StatusFile::STATUS_FILE_DAMAGED);
    // A recovering starter writes on after the last good record.
    write(whole.substr(0, whole.size() - 2));
    // 46 of the 48 bytes are left, so opening cuts back to 32 and the new record fills 32 to 48,
    // which makes the file whole again.
    std::unique_ptr<StatusFile> recovering(open(StatusFile::RECOVER));
    int nine = 9;
    ASSERT_EQ(recovering->save(StatusFile::RUN_EPILOG, &nine), 0);
    EXPECT_EQ(restoredInt(*recovering, StatusFile::RUN_EPILOG, rc), 9);
    EXPECT_EQ(rc, StatusFile::STATUS_FILE_OK);
}

TEST_F(StatusFileTest, AWriterKilledInItsLoopLeavesAPrefixOfWhatItSaved) {
    { std::unique_ptr<StatusFile> made(open()); }
    // The file was created just before, so the parent can watch it grow from the start.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StatusFile f("host.1.0", StatusFile::RECOVER, spool.c_str(), geteuid());
        for (int i = 0;; i++) {
            // Entries are numbered from 0 without gaps, so a lost or reordered record shows up as
            // a mismatch in the parent's check.
            string entry;
            entry.sprintf("V%d=%d", i, i);
            f.save(StatusFile::ENV, &entry);
        }
    }
    // Bounded: the child writes thousands of records a second.
    for (int tries = 0; tries < 2000000 && contents().size() < 4000; tries++) sched_yield();
    // SIGKILL cannot be caught, so the child gets no chance to finish a record or run its
    // destructor.
    kill(child, SIGKILL);
    int status;
    // Waiting for the child's end makes sure that it no longer writes when the parent reopens the
    // file.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::unique_ptr<StatusFile> f(open(StatusFile::RECOVER));
    SimpleVector<string> env;
    int rc = f->restore(StatusFile::ENV, &env);
    EXPECT_TRUE(rc == StatusFile::STATUS_FILE_OK || rc == StatusFile::STATUS_FILE_DAMAGED) << rc;
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_GT(env.size(), 0);
    for (int i = 0; i < env.size(); i++) {
        string expected;
        expected.sprintf("V%d=%d", i, i);
        ASSERT_STREQ(env[i].c_str(), expected.c_str());
    }
}

TEST_F(StatusFileTest, ALinkAnOtherUsersFolderOrAnEscapingStepIdGivesNoFile) {
    int one = 1, rc;
    // Each of these ids is refused before a path is built, so save fails and restore leaves -99 in
    // place with end of file.
    for (const char* id : {"../evil", "a/b", ".hidden", ""}) {
        StatusFile f(id, StatusFile::FRESH, spool.c_str(), geteuid());
        EXPECT_FALSE(f.usable()) << id;
        EXPECT_EQ(f.save(StatusFile::RUN_EPILOG, &one), StatusFile::STATUS_FILE_ERROR);
        EXPECT_EQ(restoredInt(f, StatusFile::RUN_EPILOG, rc), -99);
        EXPECT_EQ(rc, StatusFile::STATUS_FILE_EOF);
    }
    if (geteuid() != 0) GTEST_SKIP() << "ownership checks need root";
    ASSERT_EQ(mkdir((spool + "/status").c_str(), 0700), 0);
    std::string target = spool + "/target";
    { std::ofstream t(target); }
    // The link stands exactly where the step's file would go, so the open must fail instead of
    // reaching the target.
    ASSERT_EQ(symlink(target.c_str(), file().c_str()), 0);
    {
        std::unique_ptr<StatusFile> linked(open());
        EXPECT_FALSE(linked->usable());
        linked->save(StatusFile::RUN_EPILOG, &one);
    }
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The target was created empty, so any size above 0 would mean that a record was written
    // through the link.
    EXPECT_EQ(st.st_size, 0);
    unlink(file().c_str());
    // A folder of another user, or a link to a folder, is no status folder.
    ASSERT_EQ(chown((spool + "/status").c_str(), 12345, 12345), 0);
    EXPECT_FALSE(open()->usable());
    // rmdir needs an empty folder, which holds because the link was removed above and the refused
    // open created nothing.
    ASSERT_EQ(rmdir((spool + "/status").c_str()), 0);
    ASSERT_EQ(mkdir((spool + "/real").c_str(), 0700), 0);
    ASSERT_EQ(symlink((spool + "/real").c_str(), (spool + "/status").c_str()), 0);
    std::unique_ptr<StatusFile> through(open());
    EXPECT_FALSE(through->usable());
    // The folder behind the link must stay empty too: it is turned down before a file is created
    // in it.
    EXPECT_NE(access((spool + "/real/host.1.0").c_str(), F_OK), 0);
}

TEST_F(StatusFileTest, AFailedWriteOrSyncAnswersFailureAndKeepsTheEarlierRecords) {
    TestEnv env;
    struct {
        const char* call;
        int error;
    } faults[] = {{"pwrite", ENOSPC}, {"pwrite", EIO}, {"fdatasync", EIO}};
    for (auto& fault : faults) {
        // Each round starts with an empty file, so the first record fills bytes 0 to 16 and the
        // faulty save aims at 16.
        std::unique_ptr<StatusFile> f(open());
        int one = 1, two = 2;
        ASSERT_EQ(f->save(StatusFile::RUN_EPILOG, &one), 0);
        env.fileCalls().failCall(fault.call, file(), fault.error);
        EXPECT_EQ(f->save(StatusFile::RUN_EPILOG, &two), StatusFile::STATUS_FILE_ERROR) << fault.call;
        // Error 0 lifts the fault, so the calls that follow reach the disk normally.
        env.fileCalls().failCall(fault.call, file(), 0);
        int rc;
        // A failed pwrite leaves only the first record. A failed fdatasync comes after the write,
        // so the 2 is readable although save answered an error.
        EXPECT_EQ(restoredInt(*f, StatusFile::RUN_EPILOG, rc), std::string(fault.call) == "fdatasync" ? 2 : 1);
        EXPECT_EQ(rc, StatusFile::STATUS_FILE_OK) << fault.call;
        // The next save goes after the last good record.
        int three = 3;
        // `end` is still 16 after either failure, so this record takes the place of the failed
        // one, and with the same length it covers it completely.
        EXPECT_EQ(f->save(StatusFile::RUN_EPILOG, &three), 0);
        EXPECT_EQ(restoredInt(*f, StatusFile::RUN_EPILOG, rc), 3);
    }
}

}  // namespace
