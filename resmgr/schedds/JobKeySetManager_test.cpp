// The job-key ranges on a spool directory of the test's: which start a host
// gets, when the file is opened, and what a missing, full, locked or
// unwritable file does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JobKeySetManager.h"
#include "sdo/ContextFactory.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "util/FaultInjectionFiles.h"

namespace {

// A vector of pairs can hold two sets of one name, and comparing two of them checks the order in
// the file too.
typedef std::vector<std::pair<std::string, int>> Sets;

const RmSpoolFile::Texts TEXTS = {"Fixture", "load", "save", "", ""};

class JobKeySetManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ContextFactory::add_context_allocator(QV_JobKeySetType,
                                              []() -> Context* { return JobKeySet::createNew(); });
    }

    // A second manager on the same directory stands for a restarted daemon: its list starts empty
    // and knows only what the load brings. The directory has to be set before the load.
    std::unique_ptr<JobKeySetManager> manager(StoreFiles* files = nullptr) {
        std::unique_ptr<JobKeySetManager> m(new JobKeySetManager(files));
        m->spoolDirectory(dir.root());
        m->lock("test", "job_key_set_manager");
        m->loadJobKeySets();
        m->unlock("test", "job_key_set_manager");
        return m;
    }

    // The start given to `host`, or -1 for none.
    static int ask(JobKeySetManager& m, const char* host) {
        m.lock("test", "job_keys");
        JobKeySet* set = m.getJobKeySet(host);
        // The number is copied out while the lock is held, as the set stays the manager's. -1
        // cannot pass for a range, since those given out run from 0x10000 to 0x7fff0000.
        int start = set != nullptr ? set->jobKeyRangeStart() : -1;
        m.unlock("test", "job_keys");
        return start;
    }

    // A keys file holding `sets` in order, with `version` as its first word.
    void writeKeys(const Sets& sets, int version = 230) {
        ContextList<JobKeySet> list;
        list.notOwner();
        list.donotLocate();
        for (const auto& s : sets) {
            JobKeySet* set = JobKeySet::createNew();
            set->name(s.first.c_str());
            set->jobKeyRangeStart(s.second);
            ContextList<JobKeySet>::cursor_t c = nullptr;
            list.insert_last(set, c);
        }
        // Written past the manager, so the file can hold what it would not give out itself: gaps,
        // two sets of one name, starts off the grid.
        RmSpoolFile f(TEXTS, "keys");
        f.spoolDirectory(dir.root());
        ASSERT_TRUE(f.open());
        ASSERT_TRUE(f.save(list));
        f.close();
        if (version != 230) {
            // Opened for reading as well, because writing alone would truncate the file. The word
            // is patched in place, high byte first: 231 becomes 00 00 00 e7.
            std::fstream io(keys(), std::ios::in | std::ios::out | std::ios::binary);
            io.seekp(4);  // past the fragment's mark
            unsigned char word[4] = {(unsigned char)(version >> 24), (unsigned char)(version >> 16),
                                     (unsigned char)(version >> 8), (unsigned char)version};
            io.write(reinterpret_cast<char*>(word), 4);
        }
    }

    // What the file holds, as a fresh manager loads it.
    Sets inFile() {
        // Loading has a side effect: when the file is missing, the fresh manager writes one from
        // its empty list.
        std::unique_ptr<JobKeySetManager> m = manager();
        Sets out;
        JobKeySetManager::cursor_t c;
        for (JobKeySet* s = m->firstJobKeySet(c); s != nullptr; s = m->nextJobKeySet(c))
            out.push_back({s->name().c_str(), s->jobKeyRangeStart()});
        return out;
    }

    std::string keys() { return dir.path("keys"); }

    ScratchDir dir;
};

TEST_F(JobKeySetManagerTest, AHostGetsTheLowestFreeStartOnceAndKeepsItAcrossRestarts) {
    {
        std::unique_ptr<JobKeySetManager> m = manager();
        EXPECT_EQ(0x10000, ask(*m, "hostA"));
        EXPECT_EQ(0x20000, ask(*m, "hostB"));
        // Capture starts after both ranges are given out, so the log shows the repeated request
        // alone. No LOCK: line means openFile() made no attempt: a known host is answered from
        // memory.
        CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
        EXPECT_EQ(0x10000, ask(*m, "hostA"));
        EXPECT_EQ(0, captured.log().count("LOCK:"));
        EXPECT_EQ(1, captured.log().count("JobKeySet <name=\"hostA\", job_key_range_start=0x10000> located."));
    }
    std::unique_ptr<JobKeySetManager> restarted = manager();
    CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(0x20000, ask(*restarted, "hostB"));
    EXPECT_EQ(0, captured.log().count("LOCK:"));
    EXPECT_EQ(0x30000, ask(*restarted, "hosta"));  // names differing in case differ
    EXPECT_EQ((Sets{{"hostA", 0x10000}, {"hostB", 0x20000}, {"hosta", 0x30000}}), inFile());
}

TEST_F(JobKeySetManagerTest, WhatAFileHoldsDecidesTheNextStart) {
    struct Case {
        const char* name;
        Sets file;
        int version;
        const char* host;
        int start;
    } cases[] = {
        {"a gap is filled first", {{"h1", 0x10000}, {"h3", 0x30000}}, 230, "h2", 0x20000},
        {"of two sets of one name the first wins", {{"h1", 0x50000}, {"h1", 0x10000}}, 230, "h1", 0x50000},
        {"another version word is read all the same", {{"h1", 0x10000}}, 231, "h1", 0x10000},
        {"a start off the grid blocks nothing", {{"h1", 0x10001}}, 230, "h2", 0x10000},
    };
    // In the first case 0x10000 and 0x30000 are taken, so h2 gets 0x20000. In the last, 0x10001 is
    // no multiple of 0x10000 and leaves the first range free. Each pass writes the file anew, so
    // no case sees the sets of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeKeys(c.file, c.version);
        std::unique_ptr<JobKeySetManager> m = manager();
        EXPECT_EQ(c.start, ask(*m, c.host));
    }
}

TEST_F(JobKeySetManagerTest, AFullFileGivesNoRange) {
    Sets all;
    // The last start is 0x7fff * 0x10000 = 0x7fff0000; one step more would not fit a signed int.
    for (int i = 1; i <= JobKeySetManager::RANGE_COUNT; i++)
        all.push_back({"h" + std::to_string(i), i * JobKeySetManager::RANGE_STEP});
    writeKeys(all);
    std::unique_ptr<JobKeySetManager> m = manager();
    EXPECT_EQ(JobKeySetManager::RANGE_COUNT, m->jobKeySetCount());
    CapturedDefault captured(D_ALWAYS);
    EXPECT_EQ(-1, ask(*m, "one-more"));
    EXPECT_EQ(1, captured.log().count("getJobKeySet() ERROR - Ran out of free JobKeySets."));
    EXPECT_EQ(0x7fff0000, ask(*m, "h32767"));
}

// A range the file does not hold is not given out: after a restart another
// host could get it.
TEST_F(JobKeySetManagerTest, ASaveThatFailsGivesNoRangeAndLeavesItFree) {
    // Declared before the manager that uses it, so it is destroyed after it.
    FaultInjectionFiles files;
    std::unique_ptr<JobKeySetManager> m = manager(&files);
    EXPECT_EQ(0x10000, ask(*m, "h1"));
    files.failSync(1);
    CapturedDefault captured(D_ALWAYS);
    EXPECT_EQ(-1, ask(*m, "h2"));
    EXPECT_EQ(1, captured.log().count("the range 0x20000 is not given to \"h2\""));
    EXPECT_EQ(1, m->jobKeySetCount());
    // The failed request left nothing in the list, so 0x20000 is still the lowest free start and
    // goes to whoever asks next; h2 then gets the one after.
    EXPECT_EQ(0x20000, ask(*m, "h3"));
    EXPECT_EQ(0x30000, ask(*m, "h2"));
    EXPECT_EQ((Sets{{"h1", 0x10000}, {"h3", 0x20000}, {"h2", 0x30000}}), inFile());
}

TEST_F(JobKeySetManagerTest, AFileRemovedWhileRunningIsWrittenAgainWithEverySetKnown) {
    std::unique_ptr<JobKeySetManager> m = manager();
    EXPECT_EQ(0x10000, ask(*m, "h1"));
    EXPECT_EQ(0x20000, ask(*m, "h2"));
    ASSERT_EQ(0, unlink(keys().c_str()));
    // The new file must carry h1 and h2 as well: with h3 alone, a restart would see 0x10000 as
    // free and give it to a second host.
    EXPECT_EQ(0x30000, ask(*m, "h3"));
    EXPECT_EQ((Sets{{"h1", 0x10000}, {"h2", 0x20000}, {"h3", 0x30000}}), inFile());
    // A missing file at the first load is written empty.
    ASSERT_EQ(0, unlink(keys().c_str()));
    EXPECT_EQ(Sets{}, inFile());
    // An empty result alone would not tell a file written empty from one still missing.
    EXPECT_TRUE(std::ifstream(keys()).good());
}

// Locked at the load and at the first request: no range until the holder
// lets go, and then none that the file already holds.
TEST_F(JobKeySetManagerTest, AFileLockedByAnotherProcessGivesNoRangeUntilReleased) {
    writeKeys({{"h0", 0x10000}});
    // Over ready the child reports that it holds the lock; over done it is told to let go.
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RmSpoolFile f(TEXTS, "keys");
        f.spoolDirectory(dir.root());
        char b = 1;
        // The file stays open, and so locked, while the child waits in read(). _exit() skips the
        // teardown of the fixture and the test runner, which belongs to the parent.
        if (!f.open() || write(ready[1], &b, 1) != 1 || read(done[0], &b, 1) != 1) _exit(1);
        _exit(0);
    }
    char b;
    ASSERT_EQ(1, read(ready[0], &b, 1));
    std::unique_ptr<JobKeySetManager> m;
    {
        CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
        m = manager();
        EXPECT_EQ(1, captured.log().count("loadJobKeySets() ERROR - Stream is not available."));
        EXPECT_EQ(0, m->jobKeySetCount());
        // Cleared so that the five attempts counted next are those of the request, not of the
        // load.
        captured.log().clear();
        // The list is empty and 0x10000 looks free, but the file holds it for h0.
        EXPECT_EQ(-1, ask(*m, "h1"));
        EXPECT_EQ(5, captured.log().count("JobKeySetManager::openFile() LOCK: Attempt "));
        EXPECT_EQ(1, captured.log().count("JobKeySetManager::openFile() LOCK: Make sure " + keys() +
                                          " is not already locked by some other process"));
        EXPECT_EQ(1, captured.log().count("getJobKeySet() ERROR - Stream is not available."));
    }
    ASSERT_EQ(1, write(done[1], "x", 1));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The child has ended and its lock with it. This request reads the file first, finds h0 at
    // 0x10000 and takes 0x20000.
    EXPECT_EQ(0x20000, ask(*m, "h1"));
    EXPECT_EQ(0x10000, ask(*m, "h0"));
    EXPECT_EQ((Sets{{"h0", 0x10000}, {"h1", 0x20000}}), inFile());
    for (int p : {ready[0], ready[1], done[0], done[1]}) close(p);
}

}  // namespace
