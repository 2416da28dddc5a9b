// The segment's writer and readers: publication seen by another process,
// republication, growth under the same key, a writer killed with the lock
// or in the middle of a publication, foreign segments and semaphore sets,
// currency from the source files, and the keys.
#include "config/QvShmConfig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/PrivateIpc.h"
#include "support/ScratchDir.h"
#include "util/QvError.h"

namespace {

// The fixed machine name "hostA" is repeated by the snapshot check and by the headers forged for
// the foreign segments, so the three must change together.
QvShmInstallation installationOf(const std::string& master) {
    QvShmInstallation inst;
    inst.master_file = master.c_str();
    inst.machine_name = "hostA";
    return inst;
}

// The file is read anew on each call, so the result describes it at that moment. A failed read
// marks the test as failed but still returns the source.
ConfigSourceFile sourceOf(const std::string& path) {
    ConfigSourceFile source;
    string text, errors;
    EXPECT_EQ(ConfigSourceFile::read(path.c_str(), text, source, errors), 0) << errors.c_str();
    return source;
}

// Locks, attaches, checks and publishes `texts` as buffers 2, 9, ...
void publish(QvShmConfig& shm, const std::vector<ConfigSourceFile>& sources,
             const std::vector<std::string>& texts) {
    shm.lock();
    shm.attachShm();
    // ASSERT_ returns from this helper only; the calling test runs on, already marked as failed.
    ASSERT_EQ(shm.verifyShm(), 1);
    // `list` only points into the datums that `owned` holds. The unique_ptr keeps each address
    // fixed while the vector grows, and `owned` must live until the last writeBuffer().
    std::vector<std::unique_ptr<OwnedDatum>> owned;
    std::vector<const datum*> list;
    for (const std::string& t : texts) {
        owned.emplace_back(new OwnedDatum(t));
        list.push_back(&owned.back()->d);
    }
    // This call opens the publication and MODE_PUBLISHED closes it. A writer that stops in between
    // leaves a segment that isUpToDate() answers with 0.
    shm.updateConfigSourceData(sources, list);
    // The position plus 2 is the buffer's type: {"first", "", "third"} go out as 2, 3 and 4, the
    // empty one included.
    for (size_t i = 0; i < list.size(); i++) shm.writeBuffer(*list[i], (int)i + 2);
    ASSERT_EQ(shm.setShmMode(QvShmConfig::MODE_PUBLISHED), 0);
    shm.detachShm();
    shm.unlock();
}

// Reads the key's segment in a child process; exit 0 when it holds
// `expected` as its first buffer at generation `generation`.
int readInChild(key_t key, const QvShmInstallation& inst, const std::string& expected,
                uint64_t generation) {
    pid_t pid = fork();
    if (pid == 0) {
        // 3 stays when a QvError is thrown; 4 means no snapshot, 5 no buffers or another
        // generation, 6 other bytes. The parent adds 100 for a child that did not exit normally.
        int rc = 3;
        try {
            QvShmConfig reader(key, SHM_READ, inst);
            reader.attachShm();
            QvShmSnapshot snap;
            if (reader.readSnapshot(snap) != 0) _exit(4);
            if (snap.buffers.empty() || snap.generation != generation) _exit(5);
            std::string got(snap.buffers[0].bytes.begin(), snap.buffers[0].bytes.end());
            rc = got == expected ? 0 : 6;
        } catch (QvError* e) {
            delete e;
        }
        // _exit() keeps the child from returning into the test runner and from running the
        // parent's exit handlers a second time.
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class ShmConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        master = dir.write("Quivr.cfg", "QuivrConfig = /x\n");
        inst = installationOf(master);
        key = generateShmKey(master.c_str(), 1);
        // The timeout is static and outlives a test. SecondWriterWaitsForTheLockAndTimesOut lowers
        // it to 200, so it is set again before each test.
        QvShmConfig::lockTimeoutMs = 3000;
    }
    void TearDown() override { clearPrivateIpc(); }
    ScratchDir dir;
    std::string master;
    QvShmInstallation inst;
    key_t key = 0;
};

TEST_F(ShmConfigTest, PublishedSegmentIsReadByAnotherProcessAndRepublishedWithNewGeneration) {
    {
        QvShmConfig shm(key, SHM_WRITE, inst);
        publish(shm, {sourceOf(master)}, {"first", "", "third"});
    }
    EXPECT_EQ(readInChild(key, inst, "first", 1), 0);
    // Size 0 and no flags only look the key up; nothing is created if the segment is gone.
    int id = shmget(key, 0, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    // The mask drops the status bits that the kernel may keep in the same mode field. 0744 lets
    // every user read, but only the owner write.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0744u);
    {
        QvShmConfig shm(key, SHM_WRITE, inst);
        publish(shm, {sourceOf(master)}, {"second"});
    }
    EXPECT_EQ(readInChild(key, inst, "second", 2), 0);

    QvShmConfig reader(key, SHM_READ, inst);
    reader.attachShm();
    QvShmSnapshot snap;
    ASSERT_EQ(reader.readSnapshot(snap), 0);
    // The first publication had three buffers, so a size of 1 shows that none of them is left
    // over.
    EXPECT_EQ(snap.buffers.size(), 1u);
    EXPECT_EQ(snap.buffers[0].type, 2);
    ASSERT_EQ(snap.sources.size(), 1u);
    EXPECT_STREQ(snap.sources[0].path.c_str(), master.c_str());
    EXPECT_STREQ(snap.installation.machine_name.c_str(), "hostA");
}

TEST_F(ShmConfigTest, LargerConfigurationRecreatesTheSegmentUnderTheSameKey) {
    {
        QvShmConfig shm(key, SHM_WRITE, inst);
        publish(shm, {sourceOf(master)}, {"small"});
    }
    int old_id = shmget(key, 0, 0);
    QvShmConfig old_reader(key, SHM_READ, inst);
    // Attached before the growth, this reader keeps the old segment mapped: a removed segment
    // lives on until its last detach, so its header can still be read below.
    old_reader.attachShm();

    // 307200 bytes against the five of "small", which forces a new segment.
    std::string large(300 * 1024, 'x');
    {
        QvShmConfig shm(key, SHM_WRITE, inst);
        publish(shm, {sourceOf(master)}, {large});
    }
    EXPECT_NE(shmget(key, 0, 0), old_id);
    // A reader of the replaced segment is told to look again ...
    QvShmSnapshot snap;
    EXPECT_EQ(old_reader.readSnapshot(snap), -2);
    // ... and finds the whole configuration, its generation carried on.
    EXPECT_EQ(readInChild(key, inst, large, 2), 0);
}

TEST_F(ShmConfigTest, WriterKilledWithTheLockFreesIt) {
    // The pipe tells the parent that the child holds the lock and has begun to publish. Without it
    // the kill could come too early and prove nothing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        try {
            QvShmConfig shm(key, SHM_WRITE, inst);
            shm.lock();
            shm.attachShm();
            std::vector<const datum*> none;
            shm.updateConfigSourceData({sourceOf(master)}, none);
            // Killed inside the publication, lock held.
            if (write(ready[1], "x", 1) != 1) _exit(2);
            // The child waits here with everything still held. SIGKILL cannot be caught, so
            // neither unlock() nor a destructor runs.
            pause();
        } catch (QvError* e) {
            delete e;
        }
        _exit(1);
    }
    // The parent's own write end must go first, or the read below would never see the end of the
    // pipe if the child died.
    close(ready[1]);
    char c;
    // Returns at once (0) should the child die before writing.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    // Waiting for the child's end makes sure that the kernel has finished with it before the lock
    // is tried.
    waitpid(pid, nullptr, 0);
    close(ready[0]);

    QvShmConfig shm(key, SHM_WRITE, inst);
    ASSERT_NO_THROW(shm.lock());
    shm.attachShm();
    // The half-written publication is never taken for a whole one.
    EXPECT_EQ(shm.isUpToDate(), 0);
    shm.detachShm();
    shm.unlock();
    publish(shm, {sourceOf(master)}, {"after"});
    // The broken publication counts: its sequence was moved on.
    EXPECT_EQ(readInChild(key, inst, "after", 2), 0);
}

TEST_F(ShmConfigTest, SecondWriterWaitsForTheLockAndTimesOut) {
    QvShmConfig first(key, SHM_WRITE, inst);
    first.lock();
    // Shortens the wait that is meant to fail from 3000 ms to 200 ms. Both writers live in one
    // process, so the lock has to hold between objects too.
    QvShmConfig::lockTimeoutMs = 200;
    QvShmConfig second(key, SHM_WRITE, inst);
    QvError* error = nullptr;
    try {
        second.lock();
    } catch (QvError* e) {
        error = e;
    }
    ASSERT_NE(error, nullptr);
    delete error;
    first.unlock();
    // The same object that timed out can take the lock once it is free.
    EXPECT_NO_THROW(second.lock());
}

// Segments and sets that a writer must never take for its own.
struct ForeignCase {
    const char* name;
    int shm_mode;          // 0: no segment is made
    bool our_header;       // the header of this installation
    const char* other_master;  // our header, another installation's file
    int sem_mode;          // 0: no set is made
};

TEST_F(ShmConfigTest, ForeignSegmentsAndSetsAreRefused) {
    // Each row breaks one condition and leaves the earlier ones met: the 0600 segment has a full
    // header of this installation, and the 0744 one without a header holds only the zeros of a new
    // segment.
    const ForeignCase cases[] = {
        {"segment with other mode", 0600, true, nullptr, 0},
        {"segment without our header", 0744, false, nullptr, 0},
        {"segment of another installation", 0744, true, "/etc/other.cfg", 0},
        {"semaphore set with other mode", 0, false, nullptr, 0666},
    };
    int seed = 10;
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds 10 to 13 give each case its own key, so no case meets what an earlier one left.
        key_t k = generateShmKey(master.c_str(), seed++);
        if (c.shm_mode) {
            int id = shmget(k, 4096 + sizeof(QvShmHeader), IPC_CREAT | IPC_EXCL | c.shm_mode);
            ASSERT_GE(id, 0);
            if (c.our_header) {
                QvShmHeader* h = (QvShmHeader*)shmat(id, nullptr, 0);
                memset(h, 0, sizeof(*h));
                h->magic = QV_SHM_MAGIC;
                h->layout_version = QV_SHM_LAYOUT_VERSION;
                h->header_size = sizeof(QvShmHeader);
                h->segment_size = 4096;
                strcpy(h->master_file, c.other_master ? c.other_master : master.c_str());
                strcpy(h->machine_name, "hostA");
                shmdt(h);
            }
        }
        if (c.sem_mode) {
            ASSERT_GE(semget(k, 1, IPC_CREAT | IPC_EXCL | c.sem_mode), 0);
        }
        // A refusal may come as an exception from lock() or attachShm(), or as 0 from verifyShm();
        // either counts.
        bool refused = false;
        {
            // The inner scope destroys the writer before the check for a leftover semaphore set.
            QvShmConfig shm(k, SHM_WRITE, inst);
            try {
                shm.lock();
                shm.attachShm();
                refused = shm.verifyShm() == 0;
            } catch (QvError* e) {
                delete e;
                refused = true;
            }
        }
        EXPECT_TRUE(refused);
        // A set the writer made for a foreign segment does not stay behind.
        if (c.shm_mode && !c.sem_mode) {
            EXPECT_LT(semget(k, 0, 0), 0);
        }
    }
}

TEST_F(ShmConfigTest, CurrencyFollowsEverySourceFile) {
    std::string config = dir.write("Quivr.config", "A = 1\n");
    {
        QvShmConfig shm(key, SHM_WRITE, inst);
        publish(shm, {sourceOf(master), sourceOf(config)}, {"x"});
    }
    QvShmConfig reader(key, SHM_READ, inst);
    reader.attachShm();
    EXPECT_EQ(reader.isUpToDate(), 1);
    struct stat before;
    ASSERT_EQ(stat(config.c_str(), &before), 0);
    // Same size, new modification time.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec += 5;
    ASSERT_EQ(utimensat(AT_FDCWD, config.c_str(), times, 0), 0);
    EXPECT_EQ(reader.isUpToDate(), 0);
    // With the old time back the answer is 1 again, so the recorded time is compared for equality
    // and the files are looked at on each call.
    times[1] = before.st_mtim;
    ASSERT_EQ(utimensat(AT_FDCWD, config.c_str(), times, 0), 0);
    EXPECT_EQ(reader.isUpToDate(), 1);
    unlink(config.c_str());
    EXPECT_EQ(reader.isUpToDate(), 0);
}

TEST_F(ShmConfigTest, NoSegmentToReadAndUnpublishedSegment) {
    QvShmConfig reader(key, SHM_READ, inst);
    QvError* error = nullptr;
    try {
        reader.attachShm();
    } catch (QvError* e) {
        error = e;
    }
    ASSERT_NE(error, nullptr);
    delete error;

    QvShmConfig writer(key, SHM_WRITE, inst);
    writer.lock();
    writer.attachShm();  // made, not published
    QvShmConfig reader2(key, SHM_READ, inst);
    reader2.attachShm();
    QvShmSnapshot snap;
    // -1 stands for a segment without a publication, unlike the -2 that a reader of a replaced
    // segment gets.
    EXPECT_EQ(reader2.readSnapshot(snap), -1);
    EXPECT_EQ(reader2.isUpToDate(), 0);
}

TEST(ShmKeyTest, SeedsGiveDistinctKeysAndAMissingFileFails) {
    ScratchDir dir;
    // An empty file is enough: the key does not depend on there being any content.
    std::string master = dir.write("Quivr.cfg", "");
    key_t one = generateShmKey(master.c_str(), 1);
    EXPECT_EQ(generateShmKey(master.c_str(), 1), one);
    EXPECT_NE(generateShmKey(master.c_str(), 2), one);
    EXPECT_NE(generateShmKey(master.c_str(), 254), one);
    QvError* error = nullptr;
    try {
        generateShmKey(dir.path("missing").c_str(), 1);
    } catch (QvError* e) {
        error = e;
    }
    ASSERT_NE(error, nullptr);
    delete error;
}

}  // namespace
